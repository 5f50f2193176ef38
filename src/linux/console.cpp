#include "linux/console.h"

#include <cerrno>
#include <climits>

namespace tovel {
namespace {

constexpr int STDOUT_FD = 1;
constexpr int STDERR_FD = 2;
// write(2) takes at most this much in one call.
constexpr std::size_t MAX_WRITE = SSIZE_MAX;
// Once a stop is noted: how long a descriptor may take nothing before the
// process ends by the stop...
constexpr std::chrono::milliseconds STOP_WRITE_WAIT{500};
// ...and the most one write then gives it, which a pipe that polls
// writable takes without waiting (PIPE_BUF).
constexpr std::size_t STOP_WRITE_PIECE = 4096;

}  // namespace

PosixStreams::PosixStreams(PosixCalls& calls) : calls_(calls), writer_(*this, EBADF) {}

std::expected<std::size_t, IoError> PosixStreams::stream_write(StreamId id, std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    int fd = id == StreamId::output ? STDOUT_FD : STDERR_FD;
    bytes = bytes.substr(0, MAX_WRITE);
    for (;;) {
        std::string_view piece = bytes;
        if (calls_.stop_noted()) {
            // A line of a copy that is named goes out after a stop too, but
            // no write may wait for a reader without end: no signal is left
            // to cut it short. Nothing taken in time: the lines written
            // stay, and the rest goes.
            auto ready = calls_.poll_out_for(fd, STOP_WRITE_WAIT);
            if (!ready || !*ready) {
                // A stalled standard error is left alone: one more write
                // there would stall too.
                if (id == StreamId::output)
                    writer_.write_last_words();
                calls_.end_by_stop();
            }
            piece = bytes.substr(0, STOP_WRITE_PIECE);
        }
        auto taken = calls_.write(fd, piece);
        if (taken)
            return *taken;
        int error = taken.error();
        if (error == EINTR)
            continue;  // a stop is seen above
        if ((error == EAGAIN || error == EWOULDBLOCK) && !calls_.stop_noted()) {
            // Someone made the descriptor non-blocking and it is full: sleep
            // until it takes more rather than spin on it.
            auto ready = calls_.poll_out(fd);
            if (ready || ready.error() == EINTR)
                continue;
            error = ready.error();
        }
        if (error == EAGAIN || error == EWOULDBLOCK)
            continue;  // waited on above, for a bounded time
        return std::unexpected(IoError::os(error));
    }
}

}  // namespace tovel
