// The streams' system calls, and the streams of this process.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/console.h"
#include "linux/interruption.h"

namespace tovel {
namespace {

class SystemCalls final : public PosixCalls {
public:
    std::expected<std::size_t, int> write(int fd, std::string_view bytes) override
    {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            int error = errno;
            return std::unexpected(error);
        }
        return static_cast<std::size_t>(n);
    }
    std::expected<bool, int> poll_out_for(int fd, std::chrono::milliseconds limit) override
    {
        pollfd wanted{fd, POLLOUT, 0};
        int ready = ::poll(&wanted, 1, static_cast<int>(limit.count()));
        if (ready < 0) {
            int error = errno;
            return std::unexpected(error);
        }
        return ready > 0;
    }
    std::expected<void, int> poll_out(int fd) override
    {
        pollfd wanted{fd, POLLOUT, 0};
        if (::poll(&wanted, 1, -1) < 0) {
            int error = errno;
            return std::unexpected(error);
        }
        return {};
    }
    // A stop in the middle of anything (an allocation, a write): no
    // destructor, no atexit handler runs after it.
    [[noreturn]] void exit_process(int status) override { ::_exit(status); }
    bool stop_noted() override { return interrupted(); }
    [[noreturn]] void end_by_stop() override
    {
        end_if_interrupted();
        ::_exit(FATAL_EXIT_STATUS);  // not reached
    }
    void lock(StreamId id) override { lock_of(id).lock(); }
    bool try_lock(StreamId id) override { return lock_of(id).try_lock(); }
    void unlock(StreamId id) override { lock_of(id).unlock(); }

private:
    std::recursive_mutex& lock_of(StreamId id) { return id == StreamId::output ? out_lock_ : err_lock_; }

    std::recursive_mutex out_lock_;
    std::recursive_mutex err_lock_;
};

// calls has to be declared before streams: members are built in that order, and streams keeps a
// reference to it.
struct Streams {
    SystemCalls calls;
    PosixStreams streams{calls};
};

// The free functions below and the status line all print through this accessor, so they share its
// buffering and locks.
Writer& writer() { return process_lifetime<Streams>().streams.writer(); }

std::atomic<bool> size_changed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void note_size_change(int) { size_changed.store(true, std::memory_order_relaxed); }

// SIGWINCH, once the line is wanted. SA_RESTART: no call the copy makes is
// cut short by it, and the signals that stop the run are handled as ever
// (each is held off while the other's handler runs).
// One that the process started with ignored stays so; the width asked at
// each draw then tells a change all the same.
void hear_size_changes()
{
    struct sigaction previous {};
    if (::sigaction(SIGWINCH, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = note_size_change;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    (void)::sigaction(SIGWINCH, &action, nullptr);
}

class PosixStatusTerminal final : public StatusTerminal {
public:
    bool takes_status_line() override
    {
        // The variable first: where it rules the line out, no system call.
        if (!term_takes_status_line(std::getenv("TERM")) || ::isatty(STDERR_FILENO) != 1)
            return false;
        hear_size_changes();
        return true;
    }
    // The same terminal: both character devices of one device number.
    bool shows_output() override
    {
        struct stat out {}, err {};
        if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0)
            return false;
        return S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev;
    }
    ProgressClock::time_point now() override { return ProgressClock::now(); }
    std::size_t columns() override
    {
        winsize size{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
            return 0;
        return size.ws_col;
    }
    bool size_change_noted() override { return size_changed.exchange(false, std::memory_order_relaxed); }
    // A background job's writes would stop it under tostop, and draw over
    // the foreground's.
    bool in_foreground() override
    {
        pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
        return foreground != -1 && foreground == ::getpgrp();
    }
    void write(std::string_view bytes) override { writer().print_err_best_effort(bytes); }
};

}  // namespace

StatusTerminal& posix_status_terminal()
{
    // Built on the first call, which the language makes safe between threads; it has no data
    // members of its own.
    static PosixStatusTerminal terminal;
    return terminal;
}

void write_out(std::string_view text) { writer().print_out(text); }
void write_out_now(std::string_view bytes) { writer().print_out_now(bytes); }
void write_err(std::string_view text) { writer().print_err(text); }
void write_err_best_effort(std::string_view text) { writer().print_err_best_effort(text); }
void set_last_words(Writer::LastWords last_words, void* context) { writer().set_last_words(last_words, context); }
void finish_output() { writer().finish_output(); }
void fatal_stop(std::string_view text) { writer().fatal_stop(text); }

}  // namespace tovel
