// Reading an owner's stream within the budget: each wait capped by the
// read's deadline, each byte charged before it is kept.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "linux/stream_read.h"

namespace tovel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Plays scripted streams through read_stream_to_end and checks how the read ends, which bytes it
// keeps and which waits it asks for. Time is a variable here: the budget reads it through now(),
// and a FakeStream's wait moves it on, so no test sleeps. Both tests set the clock back to zero
// before they build a budget, because its deadline counts from that moment.
ReadBudget::Clock::time_point fake_now;
ReadBudget::Clock::time_point now() { return fake_now; }

// What the owner does next: send bytes once `after` has passed, end the
// stream, send nothing, or make a call fail.
struct Step {
    enum Kind { data, end, silence, wait_fails, read_fails } kind;
    std::string bytes = {};
    milliseconds after = 0ms;
};
Step data(std::string bytes, milliseconds after = 0ms) { return {Step::data, std::move(bytes), after}; }
const Step END{Step::end};
const Step SILENCE{Step::silence};

// A stream on the fake clock, playing its steps; it notes each wait asked.
struct FakeStream {
    std::deque<Step> steps;
    std::vector<milliseconds> waits;

    // The two calls hold `this`, so the stream must stay in place for as long as they are used.
    StreamCalls calls()
    {
        return StreamCalls{
            .wait = [this](milliseconds wait) -> std::expected<bool, int> {
                waits.push_back(wait);
                const Step& step = steps.front();
                if (step.kind == Step::wait_fails)
                    return std::unexpected(EIO);
                // Data later than the wait uses up the whole wait and stays queued: a piece due in
                // 900 ms against a wait of 100 ms moves the clock by 100 ms and gives false. Data
                // due exactly at the wait's end counts as arrived.
                if (step.kind == Step::silence || (step.kind == Step::data && step.after > wait)) {
                    fake_now += wait;
                    return false;
                }
                fake_now += step.after;
                return true;
            },
            .read = [this](std::span<char> into) -> std::expected<std::size_t, int> {
                // An end or a failure stays at the front, so a script has to finish with a step
                // that ends the read; front() on an empty queue is undefined.
                Step& step = steps.front();
                if (step.kind == Step::read_fails)
                    return std::unexpected(EIO);
                if (step.kind == Step::end)
                    return 0;
                const std::size_t n = std::min(into.size(), step.bytes.size());
                std::memcpy(into.data(), step.bytes.data(), n);
                step.bytes.erase(0, n);
                // The rest of a piece larger than the reader's buffer is already there, so the
                // next wait for it takes no time.
                step.after = 0ms;
                if (step.bytes.empty())
                    steps.pop_front();
                return n;
            },
        };
    }
};

TEST(StreamRead, EndsWithinTheBudget)
{
    struct Case {
        const char* name;
        std::size_t limit;
        milliseconds spent_before;  // of the read's 10 s, by earlier waits
        std::vector<Step> steps;
        StreamEnd end;
        // A piece that would pass the limit is dropped whole: with a limit of 4, "ab" then "cde"
        // keeps "ab".
        std::string kept;
        std::vector<milliseconds> waits;
    };
    // Eleven pieces take 9.9 s, so the twelfth wait gets the last 100 ms and the other steps are
    // never played.
    std::vector<Step> trickle(20, data("x", 900ms));
    const Case cases[] = {
        {"pieces, then the end", 100, 0ms, {data("ab"), data("cd", 300ms), END}, StreamEnd::done, "abcd",
         {1000ms, 1000ms, 1000ms}},
        {"exactly the limit", 4, 0ms, {data("ab"), data("cd"), END}, StreamEnd::done, "abcd",
         {1000ms, 1000ms, 1000ms}},
        {"one byte past the limit", 4, 0ms, {data("ab"), data("cde"), END}, StreamEnd::too_much, "ab",
         {1000ms, 1000ms}},
        {"a stall after a piece", 100, 0ms, {data("ab"), SILENCE}, StreamEnd::stalled, "ab", {1000ms, 1000ms}},
        // Each piece comes within its second, and the read still ends at 10 s.
        {"a trickle", 100, 0ms, trickle, StreamEnd::too_slow, std::string(11, 'x'),
         {1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 100ms}},
        {"time spent before the stream", 100, 9700ms, {SILENCE}, StreamEnd::too_slow, "", {300ms}},
        {"the time already up", 100, 10s, {data("ab"), END}, StreamEnd::too_slow, "", {}},
        {"a wait fails", 100, 0ms, {data("ab"), {Step::wait_fails}}, StreamEnd::failed, "ab", {1000ms, 1000ms}},
        {"a read fails", 100, 0ms, {{Step::read_fails}}, StreamEnd::failed, "", {1000ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_now = {};
        ReadBudget budget(10s, c.limit, now);
        // Moved after the budget is built, so this time counts against its 10 s.
        fake_now += c.spent_before;
        FakeStream stream{{c.steps.begin(), c.steps.end()}, {}};
        std::string bytes;
        EXPECT_EQ(read_stream_to_end(stream.calls(), budget, 1000ms, bytes), c.end);
        EXPECT_EQ(bytes, c.kept);
        EXPECT_EQ(stream.waits, c.waits);
        EXPECT_LE(fake_now, ReadBudget::Clock::time_point{} + 10s);
    }
}

TEST(StreamRead, RoomNeverPassesTheLimit)
{
    // A string's own growth would double 600 bytes of room to 1200.
    fake_now = {};
    // The four pieces come to exactly 1000 bytes, so the limit is reached and not passed.
    ReadBudget budget(10s, 1000, now);
    FakeStream stream{{data(std::string(300, 'a')), data(std::string(300, 'b')), data(std::string(300, 'c')),
                       data(std::string(100, 'd')), END},
                      {}};
    std::string bytes;
    ASSERT_EQ(read_stream_to_end(stream.calls(), budget, 1000ms, bytes), StreamEnd::done);
    EXPECT_EQ(bytes, std::string(300, 'a') + std::string(300, 'b') + std::string(300, 'c') + std::string(100, 'd'));
    EXPECT_LE(bytes.capacity(), 1000u);
}

}  // namespace
}  // namespace tovel
