// Standard output and standard error on Linux: UTF-8 bytes, standard output
// line-buffered, standard error unbuffered.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string_view>
#include <utility>

#include "error.h"
#include "output.h"
#include "progress.h"

namespace tovel {

// A failed write prints "failed printing to stdout: ..." and ends the
// process with status 101.
void write_out(std::string_view text);
// Writes bytes to standard output now, in one write, whether or not they
// end a line.
void write_out_now(std::string_view bytes);
void write_err(std::string_view text);
// Writes to standard error and ignores any failure.
void write_err_best_effort(std::string_view text);
// What goes to standard error before the process ends early by an error
// or a stop (see Writer::set_last_words).
void set_last_words(Writer::LastWords last_words, void* context);
// The end of the run: standard output's buffer is written out (a failure is
// ignored) and dropped, so that anything later goes straight out.
void finish_output();
// Standard error for the progress line: takes it when it is a terminal
// whose type acts on escapes (TERM neither unset nor "dumb"), and then
// hears SIGWINCH (unless the process started with it ignored); its width is
// asked with TIOCGWINSZ; it is drawn only while the process is in the
// terminal's foreground process group; the line goes out through
// write_err_best_effort.
StatusTerminal& posix_status_terminal();

// --- The write, over the POSIX calls it makes ------------------------------

// The system calls of the streams, one function each, so that what reaches
// a descriptor can be tested without one.
class PosixCalls {
public:
    virtual ~PosixCalls() = default;
    // One write(2): the bytes taken, or errno.
    virtual std::expected<std::size_t, int> write(int fd, std::string_view bytes) = 0;
    // One poll(2) for POLLOUT on fd, with no time limit; errno on failure.
    virtual std::expected<void, int> poll_out(int fd) = 0;
    // The same for at most `limit`: whether fd takes bytes by then.
    virtual std::expected<bool, int> poll_out_for(int fd, std::chrono::milliseconds limit) = 0;
    [[noreturn]] virtual void exit_process(int status) = 0;
    // Whether a signal to stop has been noted; and the end of the process
    // by that signal, at once.
    virtual bool stop_noted() = 0;
    [[noreturn]] virtual void end_by_stop() = 0;
    // Each stream's re-entrant lock.
    virtual void lock(StreamId id) = 0;
    virtual bool try_lock(StreamId id) = 0;
    virtual void unlock(StreamId id) = 0;
};

// Descriptors 1 and 2 under the portable writer. The bytes go out as they
// are; a closed descriptor (EBADF) is a stream the process does not have.
class PosixStreams final : public OutputCalls {
public:
    explicit PosixStreams(PosixCalls& calls);
    PosixStreams(const PosixStreams&) = delete;
    PosixStreams& operator=(const PosixStreams&) = delete;

    Writer& writer() { return writer_; }

    // One write of as much as the descriptor takes: EINTR is retried, and a
    // non-blocking descriptor that is full is waited on. Once a signal to
    // stop is noted, the bytes still go out, a piece that cannot wait at a
    // time, as long as the descriptor takes each within STOP_WRITE_WAIT; a
    // reader that takes nothing for that long ends the process by that
    // signal, so that it never holds the run.
    [[nodiscard]] std::expected<std::size_t, IoError> stream_write(StreamId id, std::string_view bytes) override;
    [[noreturn]] void exit_process(int status) override
    {
        calls_.exit_process(status);
        std::unreachable();
    }
    void lock(StreamId id) override { calls_.lock(id); }
    bool try_lock(StreamId id) override { return calls_.try_lock(id); }
    void unlock(StreamId id) override { calls_.unlock(id); }

private:
    PosixCalls& calls_;
    Writer writer_;
};

}  // namespace tovel
