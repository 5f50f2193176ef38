#include "linux/console.h"

#include <cerrno>
#include <climits>

namespace tovel {
namespace {

constexpr int STDOUT_FD = 1;
constexpr int STDERR_FD = 2;
// write(2) takes at most this much in one call.
constexpr std::size_t MAX_WRITE = SSIZE_MAX;

}  // namespace

PosixStreams::PosixStreams(PosixCalls& calls) : calls_(calls), writer_(*this, EBADF) {}

std::expected<std::size_t, IoError> PosixStreams::stream_write(StreamId id, std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    int fd = id == StreamId::output ? STDOUT_FD : STDERR_FD;
    bytes = bytes.substr(0, MAX_WRITE);
    for (;;) {
        auto taken = calls_.write(fd, bytes);
        if (taken)
            return *taken;
        int error = taken.error();
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Someone made the descriptor non-blocking and it is full: sleep
            // until it takes more rather than spin on it.
            auto ready = calls_.poll_out(fd);
            if (ready)
                continue;
            error = ready.error();
        }
        if (error == EINTR) {
            // The lines written stay; this one, which nobody took, goes.
            if (calls_.stop_noted()) {
                // A stalled standard error is left alone: one more write
                // there would stall too.
                if (id == StreamId::output)
                    writer_.write_last_words();
                calls_.end_by_stop();
            }
            continue;
        }
        return std::unexpected(IoError::os(error));
    }
}

}  // namespace tovel
