// Reading another program's data from a stream (the pipe a Wayland owner
// writes its selection into) to its end, within the read's budget.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "linux/read_budget.h"

namespace tovel {

// The two calls made on the stream. wait gives true once there is data
// (or the end) to read, false when `wait` passed with none; read gives the
// bytes read into the span, 0 at the end. Either fails with an errno value.
struct StreamCalls {
    std::function<std::expected<bool, int>(std::chrono::milliseconds wait)> wait;
    std::function<std::expected<std::size_t, int>(std::span<char> into)> read;
};

enum class StreamEnd {
    done,      // read to its end
    stalled,   // no data for one whole wait
    too_slow,  // the whole read's time ran out
    too_much,  // more than the budget's bytes
    failed,    // a call failed
};

// Appends the stream's bytes to `bytes` until its end. Each wait lasts at
// most `wait`, never past the budget's deadline; each byte is charged to
// the budget before it is kept, and `bytes` never holds room for more than
// the budget allows.
StreamEnd read_stream_to_end(const StreamCalls& calls, ReadBudget& budget, std::chrono::milliseconds wait,
                             std::string& bytes);

}  // namespace tovel
