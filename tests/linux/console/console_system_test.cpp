// The Linux streams and process frame on real descriptors: console_probe
// started as a child with its standard output on a pipe, a file, a pipe
// whose reader has gone, a full non-blocking pipe, or closed.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* PROBE = TOVEL_CONSOLE_PROBE;

const std::string LINES_OUT = "Tovel - Clipboard File Copier\n\xE2\x9C\x93 Copied: a b.txt\ntail without line feed";
const std::string LINES_ERR = "err 1\nerr 2\n";

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe2: " << errno;
    return {fds[0], fds[1]};
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// How the child's standard output is set up.
enum class Out { pipe, reader_gone, nonblocking_pipe, file, closed };

struct Descriptors {
    Out out = Out::pipe;
    bool stdin_closed = false;
    bool stderr_closed = false;
    std::string file;  // for Out::file
    // For the non-blocking pipe: how often the reader stops, and for how long.
    int pauses = 0;
    std::chrono::milliseconds pause{0};
};

struct Result {
    std::string out, err;
    int status = -1;      // exit status, or -1 when killed by a signal
    int signal = 0;
    double cpu_seconds = 0;  // user and system time of the child
};

// Reads both pipes to their ends; with pauses, the reader of standard
// output stops before its first read and after every 256 KiB.
void read_all(int out, int err, Result& r, const Descriptors& run)
{
    int pauses_left = run.pauses;
    std::size_t next_pause_at = 0;
    std::vector<pollfd> fds;
    char buffer[65536];
    while (out >= 0 || err >= 0) {
        if (out >= 0 && pauses_left > 0 && r.out.size() >= next_pause_at) {
            std::this_thread::sleep_for(run.pause);
            --pauses_left;
            next_pause_at = r.out.size() + 256 * 1024;
        }
        fds.clear();
        if (out >= 0)
            fds.push_back({out, POLLIN, 0});
        if (err >= 0)
            fds.push_back({err, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 10000) <= 0) {
            ADD_FAILURE() << "the probe stopped writing without closing its streams";
            return;
        }
        for (const pollfd& p : fds) {
            if (p.revents == 0)
                continue;
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            bool is_out = p.fd == out;
            if (n <= 0) {
                ::close(p.fd);
                (is_out ? out : err) = -1;
                continue;
            }
            (is_out ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
}

Result run_probe(const std::vector<std::string>& arguments, const Descriptors& run = {})
{
    Pipe out, err = make_pipe();
    if (run.out == Out::pipe || run.out == Out::reader_gone || run.out == Out::nonblocking_pipe)
        out = make_pipe();
    if (run.out == Out::reader_gone)
        close_fd(out.read);
    if (run.out == Out::nonblocking_pipe)
        ::fcntl(out.write, F_SETFL, ::fcntl(out.write, F_GETFL) | O_NONBLOCK);
    int file = -1;
    if (run.out == Out::file)
        file = ::open(run.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    std::vector<char*> argv{const_cast<char*>(PROBE)};
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        int target_out = run.out == Out::file ? file : out.write;
        if (run.stdin_closed ? ::close(0) != 0 && errno != EBADF : ::dup2(null_in, 0) != 0)
            ::_exit(126);
        if (run.out == Out::closed ? ::close(1) != 0 && errno != EBADF : ::dup2(target_out, 1) != 1)
            ::_exit(126);
        if (run.stderr_closed ? ::close(2) != 0 && errno != EBADF : ::dup2(err.write, 2) != 2)
            ::_exit(126);
        ::execv(PROBE, argv.data());
        ::_exit(127);
    }
    close_fd(out.write);
    close_fd(err.write);
    close_fd(file);
    close_fd(null_in);

    Result r;
    if (run.stderr_closed)
        close_fd(err.read);
    read_all(out.read, err.read, r, run);

    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    r.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return r;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovel-console-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp: " << errno;
        path_ = pattern;
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

TEST(ConsoleSystem, PipesGetTheBytesUnchanged)
{
    Result r = run_probe({"lines"});
    EXPECT_EQ(r.out, LINES_OUT);
    EXPECT_EQ(r.err, LINES_ERR);
    EXPECT_EQ(r.status, 0);
}

TEST(ConsoleSystem, AFileGetsTheBytesUnchanged)
{
    TempFolder folder;
    Descriptors run;
    run.out = Out::file;
    run.file = folder / "out.txt";
    Result r = run_probe({"lines"}, run);
    EXPECT_EQ(read_file(run.file), LINES_OUT);
    EXPECT_EQ(r.err, LINES_ERR);
    EXPECT_EQ(r.status, 0);
}

TEST(ConsoleSystem, AReaderThatHasGoneStopsTheRunWithStatus101)
{
    Descriptors run;
    run.out = Out::reader_gone;
    Result r = run_probe({"lines"}, run);
    // The first line fails; nothing after it is written, not even to
    // standard error.
    EXPECT_EQ(r.err, "failed printing to stdout: Broken pipe (os error 32)\n");
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.signal, 0);
}

TEST(ConsoleSystem, ClosedStandardDescriptorsAreGivenDevNull)
{
    TempFolder folder;
    struct Case {
        bool stdin_closed, stderr_closed;
        std::string descriptors;
    };
    const Case cases[] = {
        {false, false, "0 r null\n1 w null\n2 w other\n"},
        {true, true, "0 r null\n1 w null\n2 w null\n"},
    };
    for (const auto& c : cases) {
        Descriptors run;
        run.out = Out::closed;
        run.stdin_closed = c.stdin_closed;
        run.stderr_closed = c.stderr_closed;
        std::string file = folder / "descriptors.txt";
        Result r = run_probe({"descriptors", file}, run);
        // The file the probe opened took a number of its own: no report line
        // went into it.
        EXPECT_EQ(read_file(file), c.descriptors);
        EXPECT_EQ(r.err, c.stderr_closed ? "" : LINES_ERR);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(ConsoleSystem, AStandardOutputClosedOnTheWayShowsNothingAndTheRunGoesOn)
{
    Result r = run_probe({"close-stdout"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, LINES_ERR);
    EXPECT_EQ(r.status, 0);
}

TEST(ConsoleSystem, AFullNonBlockingPipeIsWaitedOnWithoutSpinning)
{
    constexpr int lines = 20000;  // about 1.2 MB, many times a pipe's 64 KiB
    Descriptors run;
    run.out = Out::nonblocking_pipe;
    run.pauses = 4;
    run.pause = std::chrono::milliseconds(250);
    Result r = run_probe({"flood", std::to_string(lines)}, run);

    std::string expected;
    for (int i = 0; i < lines; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "line %06d of the flood, long enough to fill a pipe soon\n", i);
        expected += line;
    }
    EXPECT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // A second of waiting on a full pipe: a writer that spun on EAGAIN
    // would have spent most of it on the processor.
    EXPECT_LT(r.cpu_seconds, 0.25) << r.cpu_seconds;
}

TEST(ConsoleSystem, FatalStops)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string out, err;
    };
    const Case cases[] = {
        {{"new", "4611686018427387904"}, "before\n", "memory allocation of 4611686018427387904 bytes failed\n"},
        {{"throw"}, "", "fatal runtime error: unhandled exception\n"},
        {{"at"}, "", "fatal runtime error: index out of range\n"},
    };
    for (const auto& c : cases) {
        Result r = run_probe(c.arguments);
        EXPECT_EQ(r.out, c.out) << c.arguments[0];
        EXPECT_EQ(r.err, c.err) << c.arguments[0];
        EXPECT_EQ(r.status, 101) << c.arguments[0];
    }
}

}  // namespace
