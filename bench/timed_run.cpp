// timed_run [--in DIR] [--time FILE] [--usage FILE] -- PROGRAM [ARGUMENT...]
//
// Starts PROGRAM (looked up in PATH) in DIR with this process's standard
// streams, waits for it and writes to the --time FILE how long it ran, in
// microseconds from just before posix_spawnp to the end of its wait. Timing
// here rather than in the shell keeps the shell's own fork and exec out of
// the figure. The --usage FILE gets, on one line, the CPU time it took (user
// and system, all its threads, in microseconds) and its peak resident set
// (KiB), as the kernel reports them when it ends.
// Exits with PROGRAM's status (128 + the signal that ended it), or 120 and
// a message when it cannot run it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

extern char** environ;

namespace {

int fail(const char* what, int error)
{
    std::fprintf(stderr, "timed_run: %s (%s)\n", what, error ? std::strerror(error) : "usage");
    return 120;
}

long long micros(const timeval& time)
{
    return static_cast<long long>(time.tv_sec) * 1000000 + time.tv_usec;
}

// Writes text to a file opened before the run.
bool put(int fd, const std::string& text)
{
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && close(fd) == 0;
}

long long micros_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* directory = nullptr;
    const char* time_file = nullptr;
    const char* usage_file = nullptr;
    const char* usage = "usage: timed_run [--in DIR] [--time FILE] [--usage FILE] -- PROGRAM [ARGUMENT...]";
    int at = 1;
    for (; at < argc; ++at) {
        std::string_view option = argv[at];
        if (option == "--")
            break;
        if (at + 1 >= argc)
            return fail(usage, 0);
        if (option == "--in")
            directory = argv[++at];
        else if (option == "--time")
            time_file = argv[++at];
        else if (option == "--usage")
            usage_file = argv[++at];
        else
            return fail(usage, 0);
    }
    if (at + 1 >= argc)
        return fail(usage, 0);

    // Opened before the change of folder, so that a relative FILE means
    // what the caller meant.
    int time_fd = -1, usage_fd = -1;
    if (time_file) {
        time_fd = open(time_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (time_fd < 0)
            return fail("cannot open the time file", errno);
    }
    if (usage_file) {
        usage_fd = open(usage_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (usage_fd < 0)
            return fail("cannot open the usage file", errno);
    }
    if (directory && chdir(directory) != 0)
        return fail("cannot enter the folder", errno);

    pid_t child = 0;
    long long start = micros_now();
    if (int error = posix_spawnp(&child, argv[at + 1], nullptr, nullptr, argv + at + 1, environ))
        return fail("cannot start the program", error);
    int status = 0;
    rusage used{};
    while (wait4(child, &status, 0, &used) < 0)
        if (errno != EINTR)
            return fail("cannot wait for the program", errno);
    long long end = micros_now();

    if (time_fd >= 0 && !put(time_fd, std::to_string(end - start) + "\n"))
        return fail("cannot write the time file", errno);
    if (usage_fd >= 0 &&
        !put(usage_fd, std::to_string(micros(used.ru_utime) + micros(used.ru_stime)) + " " +
                           std::to_string(used.ru_maxrss) + "\n"))
        return fail("cannot write the usage file", errno);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
