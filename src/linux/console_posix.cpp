// The streams' system calls, and the streams of this process.
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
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

struct Streams {
    SystemCalls calls;
    PosixStreams streams{calls};
};

Writer& writer() { return process_lifetime<Streams>().streams.writer(); }

class PosixStatusTerminal final : public StatusTerminal {
public:
    bool takes_status_line() override
    {
        // The variable first: where it rules the line out, no system call.
        return term_takes_status_line(std::getenv("TERM")) && ::isatty(STDERR_FILENO) == 1;
    }
    ProgressClock::time_point now() override { return ProgressClock::now(); }
    std::size_t columns() override
    {
        winsize size{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
            return 0;
        return size.ws_col;
    }
    void write(std::string_view bytes) override { writer().print_err_best_effort(bytes); }
};

}  // namespace

StatusTerminal& posix_status_terminal()
{
    static PosixStatusTerminal terminal;
    return terminal;
}

void write_out(std::string_view text) { writer().print_out(text); }
void write_err(std::string_view text) { writer().print_err(text); }
void write_err_best_effort(std::string_view text) { writer().print_err_best_effort(text); }
void finish_output() { writer().finish_output(); }
void fatal_stop(std::string_view text) { writer().fatal_stop(text); }

}  // namespace tovel
