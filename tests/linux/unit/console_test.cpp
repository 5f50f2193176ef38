#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "linux/console.h"
#include "process_exit.h"

namespace tovel {
namespace {

using testing::Exited;
using testing::exit_status_of;

// What one write(2) does: take up to `taken` bytes, or fail with errno.
struct Reply {
    int error = 0;
    std::size_t taken = SIZE_MAX;  // all
    bool stop = false;             // a signal to stop is noted during the write
};

Reply fails(int error) { return {error, 0}; }
Reply takes(std::size_t n) { return {0, n}; }
// A write waiting for the reader, cut short by a signal to stop.
Reply stopped() { return {EINTR, 0, true}; }

// Descriptors 1 and 2 in memory. Each write is answered by the next reply
// queued for its descriptor, or takes everything when none is left.
// The end of the process by a signal to stop.
struct Stopped {};

class FakePosix final : public PosixCalls {
public:
    struct Fd {
        std::deque<Reply> replies;
        std::deque<int> poll_errors;  // errno of each poll, 0 for ready
        std::deque<bool> bounded_polls;  // whether each bounded poll finds room; yes once none is left
        std::vector<std::chrono::milliseconds> bounds;  // each bounded poll's limit
        std::string bytes;             // what the writes took
        // Failed and short writes are listed too, with the full bytes offered, so a retry shows as
        // one more entry while `bytes` grows only by what was taken.
        std::vector<std::string> calls;  // the bytes each write was given
        int polls = 0;
        int lock_depth = 0;
        // Stays -1 until the first write, then holds the depth at the latest one, failed writes
        // included.
        int depth_at_write = -1;
    };
    Fd out, err;

    std::expected<std::size_t, int> write(int fd, std::string_view bytes) override
    {
        Fd& f = by_fd(fd);
        f.depth_at_write = f.lock_depth;
        f.calls.emplace_back(bytes);
        Reply reply;
        if (!f.replies.empty()) {
            reply = f.replies.front();
            f.replies.pop_front();
        }
        stop = stop || reply.stop;
        if (reply.error != 0)
            return std::unexpected(reply.error);
        std::size_t n = std::min(reply.taken, bytes.size());
        f.bytes += bytes.substr(0, n);
        return n;
    }
    std::expected<void, int> poll_out(int fd) override
    {
        Fd& f = by_fd(fd);
        ++f.polls;
        int error = 0;
        if (!f.poll_errors.empty()) {
            error = f.poll_errors.front();
            f.poll_errors.pop_front();
        }
        if (error != 0)
            return std::unexpected(error);
        return {};
    }
    std::expected<bool, int> poll_out_for(int fd, std::chrono::milliseconds limit) override
    {
        Fd& f = by_fd(fd);
        f.bounds.push_back(limit);
        if (f.bounded_polls.empty())
            return true;
        bool ready = f.bounded_polls.front();
        f.bounded_polls.pop_front();
        return ready;
    }
    [[noreturn]] void exit_process(int status) override { throw Exited{status}; }
    bool stop = false;  // a signal to stop has been noted
    bool stop_noted() override { return stop; }
    [[noreturn]] void end_by_stop() override { throw Stopped{}; }
    void lock(StreamId id) override { ++stream(id).lock_depth; }
    bool try_lock(StreamId id) override
    {
        lock(id);
        return true;
    }
    void unlock(StreamId id) override
    {
        EXPECT_GT(stream(id).lock_depth, 0);
        --stream(id).lock_depth;
    }

private:
    Fd& by_fd(int fd)
    {
        EXPECT_TRUE(fd == 1 || fd == 2) << fd;
        return fd == 1 ? out : err;
    }
    Fd& stream(StreamId id) { return id == StreamId::output ? out : err; }
};

using Writes = std::vector<std::string>;

// The cases pin the buffer's limit: 1023 bytes without a line feed are held, 1024 are written at
// once. Text already held must go out before such a long piece, or the output would change order,
// hence two writes in the last case.
TEST(LinuxStreams, StandardOutputIsLineBuffered)
{
    const std::string long_text(1024, 'x');
    const std::string almost(1023, 'y');
    struct Case {
        const char* what;
        std::vector<std::string> pieces;  // handed to write_out in turn
        Writes writes;                    // what write(2) was given
        std::string held;                 // left in the buffer
    };
    const Case cases[] = {
        {"a line is one write", {"Tovel - Clipboard File Copier\n"}, {"Tovel - Clipboard File Copier\n"}, ""},
        {"a line in pieces is one write",
         {"\xE2\x9C\x93 Copied: ", "a.txt", "\n"},
         {"\xE2\x9C\x93 Copied: a.txt\n"},
         ""},
        {"text after the last line feed waits", {"one\ntwo\nthr", "ee"}, {"one\ntwo\n"}, "three"},
        {"the held text goes out with the next line", {"held ", "then line\n"}, {"held then line\n"}, ""},
        {"1023 bytes without a line feed wait", {almost}, {}, almost},
        {"1024 bytes without a line feed bypass the buffer", {"held", long_text}, {"held", long_text}, ""},
    };
    for (const auto& c : cases) {
        FakePosix calls;
        PosixStreams streams(calls);
        for (const auto& piece : c.pieces)
            streams.writer().print_out(piece);
        EXPECT_EQ(calls.out.calls, c.writes) << c.what;
        EXPECT_EQ(streams.writer().line_buffer().bytes(), c.held) << c.what;
        EXPECT_TRUE(calls.err.calls.empty()) << c.what;
    }
}

// Standard error goes out while "no line feed" still waits in the other buffer, so the two streams
// do not flush each other.
TEST(LinuxStreams, StandardErrorIsWrittenAtOnceAndTheEndWritesTheTail)
{
    FakePosix calls;
    PosixStreams streams(calls);
    streams.writer().print_out("Copying to: /home/a\n");
    streams.writer().print_out("no line feed");
    streams.writer().print_err("Failed to copy '/x': No such file or directory (os error 2)\n");
    EXPECT_EQ(calls.err.calls, Writes{"Failed to copy '/x': No such file or directory (os error 2)\n"});
    // Depth 1 means the write was made with that stream's lock held exactly once.
    EXPECT_EQ(calls.err.depth_at_write, 1);
    EXPECT_EQ(calls.out.depth_at_write, 1);

    // This writes the held tail and ends the buffering: "late" below has no line feed and still
    // reaches the descriptor at once.
    streams.writer().finish_output();
    EXPECT_EQ(calls.out.calls, (Writes{"Copying to: /home/a\n", "no line feed"}));
    // From now on nothing is held.
    streams.writer().print_out("late");
    EXPECT_EQ(calls.out.bytes, "Copying to: /home/a\nno line feedlate");
    EXPECT_EQ(calls.out.lock_depth, 0);
    EXPECT_EQ(calls.err.lock_depth, 0);
}

// Five queued replies make six calls. The first EINTR repeats all 16 bytes, takes(3) leaves "nd 2
// file(s)\n", two more EINTR repeat that, takes(4) leaves " file(s)\n", and the empty queue takes
// the rest.
TEST(LinuxStreams, InterruptedAndShortWritesAreCarriedOn)
{
    FakePosix calls;
    calls.out.replies = {fails(EINTR), takes(3), fails(EINTR), fails(EINTR), takes(4)};
    PosixStreams streams(calls);
    streams.writer().print_out("Found 2 file(s)\n");
    EXPECT_EQ(calls.out.bytes, "Found 2 file(s)\n");
    EXPECT_EQ(calls.out.calls, (Writes{"Found 2 file(s)\n", "Found 2 file(s)\n", "nd 2 file(s)\n",
                                       "nd 2 file(s)\n", "nd 2 file(s)\n", " file(s)\n"}));
    // EINTR is retried directly; only a full descriptor leads to a poll.
    EXPECT_EQ(calls.out.polls, 0);
}

// A write that waits for a reader, cut short by a signal to stop, goes on
// while the reader takes the bytes: the line of a copy that is named is
// written whole, then the run ends. A reader that takes nothing for half a
// second ends the process by that signal: no message, the rest not
// written. So does a full non-blocking descriptor.
TEST(LinuxStreams, AStopEndsAWriteOnlyWhenTheReaderTakesNothing)
{
    const std::string line = "\xE2\x9C\x93 Copied: a.txt\n";
    for (bool non_blocking : {false, true}) {
        SCOPED_TRACE(non_blocking);
        FakePosix taken;
        taken.out.replies = {takes(3), non_blocking ? Reply{EAGAIN, 0, true} : stopped(), fails(EINTR), takes(2)};
        PosixStreams streams(taken);
        streams.writer().print_out(line);
        EXPECT_EQ(taken.out.bytes, line);
        // Each write after the stop waited for room, for half a second at most.
        EXPECT_EQ(taken.out.bounds, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(500)));
        EXPECT_EQ(taken.out.polls, 0);

        FakePosix stalled;
        stalled.out.replies = {takes(3), non_blocking ? Reply{EAGAIN, 0, true} : stopped(), takes(2)};
        stalled.out.bounded_polls = {true, false};
        PosixStreams stalled_streams(stalled);
        EXPECT_THROW(stalled_streams.writer().print_out(line), Stopped);
        EXPECT_EQ(stalled.out.bytes, line.substr(0, 5));
        EXPECT_EQ(stalled.out.calls.size(), 3u);
        EXPECT_EQ(stalled.err.bytes, "");
    }

    // Noted before the write: it waits for room before its first byte, and
    // gives a pipe no more than it takes without waiting.
    FakePosix calls;
    calls.stop = true;
    const std::string text(10000, 'x');
    PosixStreams streams(calls);
    streams.writer().print_err(text);
    EXPECT_EQ(calls.err.bytes, text);
    std::vector<std::size_t> sizes;
    for (const auto& call : calls.err.calls)
        sizes.push_back(call.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 1808}));
    calls.err.bounded_polls = {false};
    EXPECT_THROW(streams.writer().print_err("x"), Stopped);
}

TEST(LinuxStreams, AFullNonBlockingDescriptorIsWaitedOnWithPoll)
{
    FakePosix calls;
    // The 7-byte line needs five writes: one takes 2 bytes, three are refused, the last takes the
    // other 5. The poll cut short by EINTR leads back to a write, as no stop is noted.
    calls.out.replies = {takes(2), fails(EAGAIN), fails(EWOULDBLOCK), fails(EAGAIN)};
    calls.out.poll_errors = {0, EINTR, 0};
    PosixStreams streams(calls);
    streams.writer().print_out("  - /a\n");
    EXPECT_EQ(calls.out.bytes, "  - /a\n");
    // One poll after each EAGAIN, and nothing in between: no spinning.
    EXPECT_EQ(calls.out.polls, 3);
    EXPECT_EQ(calls.out.calls.size(), 5u);

    // A poll that fails for another reason is the write's error.
    FakePosix failing;
    failing.out.replies = {fails(EAGAIN)};
    failing.out.poll_errors = {ENOMEM};
    PosixStreams failing_streams(failing);
    // stream_write hands its error back to the caller, so ENOMEM can be compared here without an
    // end of the process.
    EXPECT_EQ(failing_streams.stream_write(StreamId::output, "a"), std::unexpected(IoError::os(ENOMEM)));
}

TEST(LinuxStreams, AClosedDescriptorShowsNothingAndTheRunGoesOn)
{
    FakePosix calls;
    // More refusals than the prints below use up, so that no write reaches the default reply that
    // takes everything.
    for (int i = 0; i < 8; ++i) {
        calls.out.replies.push_back(fails(EBADF));
        calls.err.replies.push_back(fails(EBADF));
    }
    PosixStreams streams(calls);
    EXPECT_EQ(exit_status_of([&] {
                  streams.writer().print_out("line\n");
                  streams.writer().print_out("held");
                  streams.writer().print_out(std::string(3000, 'x'));
                  streams.writer().print_err("Failed to copy 'a': why\n");
                  streams.writer().finish_output();
              }),
              -1);
    EXPECT_EQ(calls.out.bytes, "");
    EXPECT_EQ(calls.err.bytes, "");
    // The refused text is dropped from the buffer, not kept for another try.
    EXPECT_EQ(streams.writer().line_buffer().bytes(), "");
}

// EBADF counts as success even after a part was written: "ab" is out, "cdef" is gone and the flush
// reports no error. The print alone makes no write, having no line feed, so both replies meet the
// flush.
TEST(LinuxStreams, EbadfInTheMiddleOfAFlushDropsTheRest)
{
    FakePosix calls;
    calls.out.replies = {takes(2), fails(EBADF)};
    PosixStreams streams(calls);
    streams.writer().print_out("abcdef");
    EXPECT_TRUE(streams.writer().flush_out().has_value());
    EXPECT_EQ(calls.out.bytes, "ab");
    EXPECT_EQ(streams.writer().line_buffer().bytes(), "");
}

TEST(LinuxStreams, AFailedReportLineEndsTheProcess)
{
    struct Case {
        std::string held;  // in the buffer before the line
        Reply reply;       // to the line's write
        std::string err;
    };
    // With takes(0) the message depends on the path: a line printed over an empty buffer fails as
    // a whole write, one joined to held text fails as buffered data.
    const Case cases[] = {
        {"", fails(EPIPE), "failed printing to stdout: Broken pipe (os error 32)\n"},
        {"held ", fails(EPIPE), "failed printing to stdout: Broken pipe (os error 32)\n"},
        {"", fails(ENOSPC), "failed printing to stdout: No space left on device (os error 28)\n"},
        {"", takes(0), "failed printing to stdout: failed to write whole buffer\n"},
        {"held ", takes(0), "failed printing to stdout: failed to write the buffered data\n"},
    };
    for (const auto& c : cases) {
        FakePosix calls;
        PosixStreams streams(calls);
        streams.writer().print_out(c.held);
        // Queued after the held text is printed, so that the reply meets the write of the joined
        // line.
        calls.out.replies = {c.reply};
        EXPECT_EQ(exit_status_of([&] {
                      streams.writer().print_out("line\n");
                      // Must not be reached: the exit thrown by the line before leaves the lambda.
                      streams.writer().print_out("next\n");
                  }),
                  101);
        EXPECT_EQ(calls.err.calls, Writes{c.err});
        // Nothing more: the failed line was the last write to standard output.
        EXPECT_EQ(calls.out.calls, Writes{c.held + "line\n"});
        // The lock has been released by the time the exit reaches the test.
        EXPECT_EQ(calls.out.lock_depth, 0);
    }
}

// Only the first write fails, so the message about it gets through: `calls` has both lines,
// `bytes` only the second.
TEST(LinuxStreams, AFailedStandardErrorWriteEndsTheProcessToo)
{
    FakePosix calls;
    calls.err.replies = {fails(EIO)};
    PosixStreams streams(calls);
    EXPECT_EQ(exit_status_of([&] { streams.writer().print_err("Failed to copy 'a': why\n"); }), 101);
    EXPECT_EQ(calls.err.calls, (Writes{"Failed to copy 'a': why\n",
                                       "failed printing to stderr: Input/output error (os error 5)\n"}));
    EXPECT_EQ(calls.err.bytes, "failed printing to stderr: Input/output error (os error 5)\n");
}

// An empty write would get 0 back, the same answer that counts as a failure for real text, so it
// must not be made at all.
TEST(LinuxStreams, NoBytesMakeNoSystemCall)
{
    FakePosix calls;
    PosixStreams streams(calls);
    EXPECT_EQ(streams.stream_write(StreamId::error, ""), 0u);
    streams.writer().print_out("");
    streams.writer().print_err("");
    EXPECT_TRUE(calls.out.calls.empty());
    EXPECT_TRUE(calls.err.calls.empty());
}

// A status line on standard error goes before the process ends early: a
// failed report line, a stop that cuts a stalled standard output short.
// A stalled standard error gets nothing more; the words go once.
TEST(LinuxStreams, ALastWordTakesTheStatusLineAwayBeforeAnEarlyEnd)
{
    auto erase = [](void*) { return std::string_view("\r\x1b[J"); };
    {
        FakePosix calls;
        PosixStreams streams(calls);
        streams.writer().set_last_words(erase, nullptr);
        calls.out.replies = {fails(EPIPE)};
        EXPECT_EQ(exit_status_of([&] { streams.writer().print_out("line\n"); }), 101);
        EXPECT_EQ(calls.err.calls, (Writes{"\r\x1b[J", "failed printing to stdout: Broken pipe (os error 32)\n"}));
    }
    for (StreamId stalled : {StreamId::output, StreamId::error}) {
        FakePosix calls;
        calls.stop = true;
        // It takes nothing within the wait a stop allows.
        (stalled == StreamId::output ? calls.out : calls.err).bounded_polls = {false};
        PosixStreams streams(calls);
        streams.writer().set_last_words(erase, nullptr);
        if (stalled == StreamId::output) {
            EXPECT_THROW(streams.writer().print_out("\xE2\x9C\x93 Copied: a.txt\n"), Stopped);
            EXPECT_EQ(calls.err.calls, Writes{"\r\x1b[J"});
            // Once only.
            streams.writer().write_last_words();
            EXPECT_EQ(calls.err.calls.size(), 1u);
        } else {
            EXPECT_THROW(streams.writer().print_err("Failed to copy 'a': why\n"), Stopped);
            EXPECT_TRUE(calls.err.calls.empty());
        }
    }
}

}  // namespace
}  // namespace tovel
