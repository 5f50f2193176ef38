// One budget for the whole read of the clipboard. Any program can own the
// clipboard, so what it sends is outside input: the read, from the first
// connection attempt to the last byte, ends by one deadline and holds at
// most one amount of the owner's data. The budget is made once where the
// read starts and handed to every wait and every append below it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tovel {

// A list of 5000 files is about 0.56 MB; 64 MiB hold more than 500,000 names.
inline constexpr std::chrono::seconds CLIPBOARD_READ_TIME{10};
inline constexpr std::size_t CLIPBOARD_READ_BYTES = std::size_t{64} << 20;

// The causes the user is told when the budget runs out.
inline constexpr std::string_view TOO_MUCH_DATA_CAUSE = "the clipboard's owner sent more than 64 MiB";
inline constexpr std::string_view TOO_SLOW_CAUSE = "the clipboard's owner did not finish within 10 seconds";

class ReadBudget {
public:
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();

    // The budget of a read that starts now. A test may give its own clock.
    ReadBudget(Clock::duration time, std::size_t bytes, Now now = Clock::now)
        : now_(now), deadline_(now() + time), bytes_left_(bytes)
    {
    }

    // When a wait that may take `wait` on its own must end: never past the
    // whole read's deadline.
    [[nodiscard]] Clock::time_point deadline_for(Clock::duration wait) const
    {
        return std::min(now_() + wait, deadline_);
    }
    // How long a wait that may take `wait` on its own may block from now;
    // zero once the read's time is up.
    [[nodiscard]] std::chrono::milliseconds wait_for(Clock::duration wait) const
    {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_for(wait) - now_());
        return std::max(left, std::chrono::milliseconds::zero());
    }
    // How long from now until `deadline` (one that deadline_for gave), for
    // a wait made of several blocking calls; zero once it has passed.
    [[nodiscard]] std::chrono::milliseconds wait_until(Clock::time_point deadline) const
    {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now_());
        return std::max(left, std::chrono::milliseconds::zero());
    }
    // The budget's clock: a wait's own deadline is checked against it.
    [[nodiscard]] Clock::time_point now() const { return now_(); }
    // Whether the whole read's time is up.
    [[nodiscard]] bool expired() const { return now_() >= deadline_; }

    // Takes n more bytes of the owner's data, or nothing (false) when they
    // would pass the limit; the budget then counts as overdrawn.
    [[nodiscard]] bool charge(std::size_t n)
    {
        if (n > bytes_left_) {
            overdrawn_ = true;
            return false;
        }
        bytes_left_ -= n;
        return true;
    }
    // Gives back n bytes taken before, of data the read no longer holds (a
    // list of types, once looked through): what the budget bounds is what
    // the read holds at once, so that the list itself has all of it.
    void release(std::size_t n) { bytes_left_ += n; }
    [[nodiscard]] std::size_t bytes_left() const { return bytes_left_; }
    [[nodiscard]] bool overdrawn() const { return overdrawn_; }

private:
    Now now_;
    Clock::time_point deadline_;
    std::size_t bytes_left_;
    bool overdrawn_ = false;
};

// Makes room in `bytes` for `more` bytes, growing by doubling but never to
// more than `limit` bytes in all (at least what is needed). The room is a
// fresh string's: a string's own growth, its reserve included, may double
// what it holds, and near the budget's limit hold room for twice the data.
inline void grow_within(std::string& bytes, std::size_t more, std::size_t limit)
{
    const std::size_t needed = bytes.size() + more;
    if (needed <= bytes.capacity())
        return;
    std::string room;
    room.reserve(std::clamp(2 * bytes.capacity(), needed, std::max(needed, limit)));
    room.append(bytes);
    bytes.swap(room);
}

}  // namespace tovel
