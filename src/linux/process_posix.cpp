// What every Linux program of the project carries: the process's set-up
// and end. Linked as an object with process_frame.cpp.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "linux/console.h"
#include "linux/interruption.h"
#include "linux/process.h"

namespace tovel {
namespace {

bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Gives a closed standard descriptor /dev/null. Close-on-exec, so that a
// child would see the descriptor as this process was given it.
bool open_dev_null_as(int fd)
{
    int flags = (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC;
    int opened;
    do
        opened = ::open("/dev/null", flags);
    while (opened == -1 && errno == EINTR);
    if (opened == -1)
        return false;
    // The lowest free number, and every lower one is taken by now.
    if (opened == fd)
        return true;
    ::close(opened);
    return false;
}

}  // namespace

void prepare_process()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (is_closed(fd) && !open_dev_null_as(fd)) {
            // Without a stand-in, the next file opened would take the number
            // and receive report lines.
            constexpr std::string_view text = "fatal runtime error: cannot open /dev/null for a closed standard stream\n";
            (void)::write(STDERR_FILENO, text.data(), text.size());
            ::_exit(FATAL_EXIT_STATUS);
        }
    }

    // A reader that has gone is an EPIPE from write, reported like any
    // other failed write, not a silent end of the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGPIPE, &ignore, nullptr);
    // A write past the file size limit (ulimit -f) is an EFBIG error for
    // that copy, which then leaves nothing, not the end of the run.
    (void)::sigaction(SIGXFSZ, &ignore, nullptr);
}

void finish_process(int status)
{
    finish_output();
    // The lines written stay; then the signal that stopped the run ends it.
    end_if_interrupted();
    std::exit(status);
}

}  // namespace tovel
