#include "linux/stream_read.h"

#include <algorithm>
#include <array>
#include <string>

namespace tovel {

StreamEnd read_stream_to_end(const StreamCalls& calls, ReadBudget& budget, std::chrono::milliseconds wait,
                             std::string& bytes)
{
    std::array<char, 65536> buffer;
    for (;;) {
        const auto left = budget.wait_for(wait);
        if (left == std::chrono::milliseconds::zero())
            return StreamEnd::too_slow;
        auto ready = calls.wait(left);
        if (!ready)
            return StreamEnd::failed;
        if (!*ready)
            return budget.expired() ? StreamEnd::too_slow : StreamEnd::stalled;
        // One byte past what the budget allows is enough to know it was
        // passed; no more is asked for.
        const std::size_t asked = std::min(buffer.size(), budget.bytes_left() + 1);
        auto got = calls.read(std::span(buffer.data(), asked));
        if (!got)
            return StreamEnd::failed;
        if (*got == 0)
            return StreamEnd::done;
        if (!budget.charge(*got))
            return StreamEnd::too_much;
        // Never room for more than the budget can still give.
        grow_within(bytes, *got, bytes.size() + *got + budget.bytes_left());
        bytes.append(buffer.data(), *got);
    }
}

}  // namespace tovel
