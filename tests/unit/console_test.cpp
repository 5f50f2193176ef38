/*
 * Checks how Console writes to standard output and error: raw bytes through NtWriteFile to files,
 * pipes and UTF-8 consoles, UTF-16 through WriteConsoleW to other consoles. The tests build on
 * FakeConsole, whose streams answer through functions a test can replace and record what they were
 * given. They climb from single writes by stream_write to stream_write_all, then to write_out with
 * its line buffer, and last to print_out and print_err, which end the process on failure. The fake
 * ends it by throwing Exited, so the recorded state can still be examined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utf8.h"
#include "windows/console.h"
#include "process_exit.h"

namespace tovel {
namespace {

using testing::Exited;
using testing::exit_status_of;

// What one NtWriteFile call does: the status it returns, the bytes it
// reports, and for a pending write what the block holds after the wait.
struct RawReply {
    // Zero or above is success, and negative is failure. STATUS_PENDING_CODE puts the outcome off
    // until the wait.
    std::int32_t status = 0;
    std::size_t taken = SIZE_MAX;  // all
    // Used only for a pending write. If it is STATUS_PENDING_CODE again, the write counts as never
    // finished.
    std::int32_t status_after_wait = 0;
};

// What one WriteConsoleW call does.
struct ConsoleReply {
    bool ok = true;
    std::size_t taken = SIZE_MAX;  // all
};

// Both standard streams in memory: each a file (or pipe) or a console.
// Every write is recorded with the bytes or units it was given.
class FakeConsole final : public ConsoleCalls {
public:
    struct Stream {
        // The kind decides what get_std_handle and get_console_mode answer; a plain stream has a
        // good handle but no console mode.
        enum class Kind { stream, console, missing, invalid } kind = Kind::stream;
        std::uint32_t invalid_error = 5;  // GetLastError after INVALID_HANDLE_VALUE
        // Asked anew at each write, so a test can swap the function between writes or let it count
        // its calls.
        std::function<RawReply(std::string_view)> raw = [](std::string_view) { return RawReply{}; };
        std::function<ConsoleReply(std::u16string_view)> console = [](std::u16string_view) {
            return ConsoleReply{};
        };

        std::string bytes;                        // what the raw writes took
        std::u16string units;                     // what the console writes took
        // Holds all that was offered, including bytes that were refused or offered again, so
        // together the calls can be longer than `bytes`.
        std::vector<std::string> raw_calls;       // the bytes each NtWriteFile was given
        std::vector<std::u16string> console_calls;  // each WriteConsoleW's units
        int lock_depth = 0;
        // Goes above 1 only when a lock is taken again while it is held.
        int max_lock_depth = 0;
        int depth_at_write = -1;  // the lock depth at the last write
        bool try_lock_fails = false;
    };

    Stream out, err;
    std::uint32_t code_page = 437;
    std::uint32_t error = 0;  // what GetLastError gives
    std::map<std::int32_t, std::uint32_t> dos_errors = {{static_cast<std::int32_t>(0xC00000B0), 233},
                                                        {static_cast<std::int32_t>(0xC0000022), 5},
                                                        {static_cast<std::int32_t>(0xC0000008), 6}};
    // Locks, last_error, the status conversion and exit_process are not counted.
    int system_calls = 0;
    std::vector<Handle> waited;
    std::uint32_t last_length = 0;  // NtWriteFile's length argument

    Handle get_std_handle(StdStreamId id) override
    {
        ++system_calls;
        Stream& s = stream(id);
        switch (s.kind) {
        case Stream::Kind::missing:
            return nullptr;
        // Only this kind sets the error. A missing handle leaves it alone, so Console has to
        // supply its own code for that case.
        case Stream::Kind::invalid:
            error = s.invalid_error;
            return reinterpret_cast<Handle>(~std::uintptr_t{0});
        default:
            return handle_of(id);
        }
    }
    std::uint32_t last_error() override { return error; }
    bool get_console_mode(Handle h) override
    {
        ++system_calls;
        return by_handle(h).kind == Stream::Kind::console;
    }
    std::uint32_t get_console_output_cp() override
    {
        ++system_calls;
        return code_page;
    }
    std::int32_t nt_write_file(Handle h, IoStatusBlock& block, const char* data, std::uint32_t length) override
    {
        ++system_calls;
        last_length = length;
        Stream& s = by_handle(h);
        s.depth_at_write = s.lock_depth;
        // The block must come in marked as pending with nothing taken, set up afresh for each
        // call.
        EXPECT_EQ(block.status, STATUS_PENDING_CODE);
        EXPECT_EQ(block.information, 0u);
        // A length beyond what the test holds is answered without reading.
        std::string_view given(data, std::min<std::size_t>(length, 1u << 20));
        RawReply reply = s.raw(given);
        // Cut to the full length, not to the part looked at, so a huge write can report more than
        // the first MiB.
        std::size_t taken = std::min<std::size_t>(reply.taken, length);
        s.raw_calls.emplace_back(given);
        if (reply.status >= 0 || reply.status == STATUS_PENDING_CODE)
            s.bytes += given.substr(0, std::min(taken, given.size()));
        if (reply.status == STATUS_PENDING_CODE) {
            // The block is left untouched until the wait, so it must outlive this call, and
            // reading it earlier would show only its starting values.
            pending_block = &block;
            pending_status = reply.status_after_wait;
            pending_taken = taken;
        } else {
            block.status = reply.status;
            block.information = reply.status >= 0 ? taken : 0;
        }
        return reply.status;
    }
    void wait_for_single_object(Handle h) override
    {
        ++system_calls;
        waited.push_back(h);
        if (pending_block) {
            pending_block->status = pending_status;
            pending_block->information = pending_taken;
            // Cleared so that a later wait cannot write to a block that may be gone.
            pending_block = nullptr;
        }
    }
    // A status missing from the table throws, so a test that uses a new one must add it there.
    std::uint32_t rtl_nt_status_to_dos_error(std::int32_t status) override { return dos_errors.at(status); }
    int multi_byte_to_wide_char(std::string_view utf8, char16_t* units, int capacity) override
    {
        ++system_calls;
        std::u16string made;
        while (!utf8.empty()) {
            // Console must have checked the text before this call; bytes that are not UTF-8 fail
            // the test rather than being replaced.
            auto c = utf8_decode(utf8, Surrogates::refuse);
            if (!c) {
                ADD_FAILURE() << "not UTF-8 given to MultiByteToWideChar";
                return 0;
            }
            if (c->code_point >= 0x10000) {
                // For U+1F600 the offset is 0xF600: its upper bits 0x3D give D83D and its lower
                // ten bits 0x200 give DE00.
                made += static_cast<char16_t>(0xD800 + ((c->code_point - 0x10000) >> 10));
                made += static_cast<char16_t>(0xDC00 + ((c->code_point - 0x10000) & 0x3FF));
            } else {
                made += static_cast<char16_t>(c->code_point);
            }
            utf8.remove_prefix(c->length);
        }
        if (made.size() > static_cast<std::size_t>(capacity)) {
            ADD_FAILURE() << "MultiByteToWideChar buffer too small";
            return 0;
        }
        std::copy(made.begin(), made.end(), units);
        return static_cast<int>(made.size());
    }
    bool write_console_w(Handle h, const char16_t* units, std::uint32_t count, std::uint32_t& written) override
    {
        ++system_calls;
        Stream& s = by_handle(h);
        s.depth_at_write = s.lock_depth;
        std::u16string_view given(units, count);
        s.console_calls.emplace_back(given);
        ConsoleReply reply = s.console(given);
        if (!reply.ok) {
            error = 31;
            return false;
        }
        // Set only on success and never above count, so a reply of SIZE_MAX means all units.
        written = static_cast<std::uint32_t>(std::min<std::size_t>(reply.taken, count));
        for (std::uint32_t i = 0; i < written; ++i)
            s.units += given[i];
        return true;
    }
    [[noreturn]] void exit_process(int status) override { throw Exited{status}; }
    void lock(StdStreamId id) override
    {
        Stream& s = stream(id);
        // Nothing ever blocks here: taking a lock again only raises the depth, as for a lock its
        // owner may take twice.
        s.max_lock_depth = std::max(s.max_lock_depth, ++s.lock_depth);
    }
    bool try_lock(StdStreamId id) override
    {
        // Stands for a lock held elsewhere; the depth is left unchanged, so no unlock may follow.
        if (stream(id).try_lock_fails)
            return false;
        lock(id);
        return true;
    }
    void unlock(StdStreamId id) override
    {
        Stream& s = stream(id);
        EXPECT_GT(s.lock_depth, 0);
        --s.lock_depth;
    }

    Stream& stream(StdStreamId id) { return id == StdStreamId::output ? out : err; }

private:
    static Handle handle_of(StdStreamId id)
    {
        // Arbitrary values that are only compared, never followed as pointers.
        return reinterpret_cast<Handle>(id == StdStreamId::output ? std::uintptr_t{0x100} : std::uintptr_t{0x200});
    }
    Stream& by_handle(Handle h) { return h == handle_of(StdStreamId::output) ? out : err; }

    IoStatusBlock* pending_block = nullptr;
    std::int32_t pending_status = 0;
    std::size_t pending_taken = 0;
};

FakeConsole::Stream console_stream()
{
    FakeConsole::Stream s;
    s.kind = FakeConsole::Stream::Kind::console;
    return s;
}

// A raw stream that takes at most n bytes per call.
std::function<RawReply(std::string_view)> takes_at_most(std::size_t n)
{
    // Status 0 is success. The fake cuts n to the length offered, so n may be larger than the
    // text.
    return [n](std::string_view) { return RawReply{0, n}; };
}

std::function<RawReply(std::string_view)> fails_with(std::uint32_t status)
{
    // The cast makes codes with the top bit set negative, which is how a failure is recognised:
    // 0xC00000B0 becomes -1073741648.
    return [status](std::string_view) { return RawReply{static_cast<std::int32_t>(status), 0}; };
}

constexpr std::uint32_t STATUS_PIPE_BROKEN = 0xC00000B0;
constexpr std::uint32_t STATUS_ACCESS_DENIED = 0xC0000022;
constexpr std::uint32_t STATUS_INVALID_HANDLE = 0xC0000008;

const IoError NOT_UTF8 = IoError::classified(
    ErrorKind::InvalidData, "Windows stdio in console mode does not support writing non-UTF-8 byte sequences");

// --- stream_write, raw path ---------------------------------------------

TEST(StreamWrite, EmptyTextMakesNoSystemCall)
{
    FakeConsole calls;
    Console console(calls);
    StdStream out{StdStreamId::output};
    EXPECT_EQ(console.stream_write(out, ""), 0u);
    EXPECT_TRUE(console.stream_write_all(out, "").has_value());
    EXPECT_TRUE(console.write_out("").has_value());
    EXPECT_TRUE(console.write_err("").has_value());
    // Not even the handle is asked for, so empty text succeeds whatever state the stream is in.
    EXPECT_EQ(calls.system_calls, 0);
}

TEST(StreamWrite, FileOrPipeGetsTheBytesUnchangedAndReportsWhatItTook)
{
    FakeConsole calls;
    calls.out.raw = takes_at_most(4);
    Console console(calls);
    StdStream out{StdStreamId::output};
    // The text has 6 bytes, and the 4 taken are the check mark's three and the space. stream_write
    // makes one attempt and leaves the other 2 bytes to its caller.
    EXPECT_EQ(console.stream_write(out, "\xE2\x9C\x93 a\n"), 4u);
    EXPECT_EQ(calls.out.raw_calls, std::vector<std::string>{"\xE2\x9C\x93 a\n"});
    EXPECT_EQ(calls.out.bytes, "\xE2\x9C\x93 ");
    EXPECT_TRUE(calls.out.console_calls.empty());
}

TEST(StreamWrite, ConsoleWithTheUtf8CodePageGetsRawBytes)
{
    FakeConsole calls;
    calls.out = console_stream();
    // The code page number of UTF-8, with which the console takes the bytes as they are.
    calls.code_page = 65001;
    Console console(calls);
    StdStream out{StdStreamId::output};
    EXPECT_EQ(console.stream_write(out, "\xE2\x9C\x93\n"), 4u);
    EXPECT_EQ(calls.out.bytes, "\xE2\x9C\x93\n");
    EXPECT_TRUE(calls.out.console_calls.empty());
}

TEST(StreamWrite, AFailedRawWriteGivesTheStatusAsASystemError)
{
    FakeConsole calls;
    calls.out.raw = fails_with(STATUS_PIPE_BROKEN);
    Console console(calls);
    StdStream out{StdStreamId::output};
    EXPECT_EQ(console.stream_write(out, "abc"), std::unexpected(IoError::os(233)));
}

TEST(StreamWrite, AMissingOrInvalidHandle)
{
    FakeConsole calls;
    calls.out.kind = FakeConsole::Stream::Kind::missing;
    calls.err.kind = FakeConsole::Stream::Kind::invalid;
    calls.err.invalid_error = 1234;
    Console console(calls);
    StdStream out{StdStreamId::output}, err{StdStreamId::error};
    // The fake's last error is still 0 here, so the 6 comes from Console itself. The invalid
    // handle below reports last_error instead.
    EXPECT_EQ(console.stream_write(out, "a"), std::unexpected(IoError::os(6)));
    EXPECT_EQ(console.stream_write(err, "a"), std::unexpected(IoError::os(1234)));
}

TEST(StreamWrite, APendingWriteIsWaitedForAndItsBlockRead)
{
    FakeConsole calls;
    // The call returns pending; after the wait the block holds status 0 and 2 bytes, and these
    // make the result.
    calls.out.raw = [](std::string_view) { return RawReply{STATUS_PENDING_CODE, 2, 0}; };
    Console console(calls);
    StdStream out{StdStreamId::output};
    EXPECT_EQ(console.stream_write(out, "abc"), 2u);
    EXPECT_EQ(calls.waited.size(), 1u);

    // Now the wait ends with a failure, which must be reported although the call itself returned
    // only pending.
    calls.out.raw = [](std::string_view) {
        return RawReply{STATUS_PENDING_CODE, 0, static_cast<std::int32_t>(STATUS_ACCESS_DENIED)};
    };
    EXPECT_EQ(console.stream_write(out, "abc"), std::unexpected(IoError::os(5)));
}

TEST(StreamWrite, AWriteStillPendingAfterTheWaitStopsTheProcess)
{
    FakeConsole calls;
    calls.out.raw = [](std::string_view) { return RawReply{STATUS_PENDING_CODE, 0, STATUS_PENDING_CODE}; };
    Console console(calls);
    // An unfinished write may still use the caller's buffer and the status block, so Console
    // cannot return an error and go on; it ends the process with status 101.
    EXPECT_EQ(exit_status_of([&] { console.print_out("abc\n"); }), 101);
    EXPECT_EQ(calls.err.bytes, "fatal runtime error: I/O error: operation failed to complete synchronously\n");
}

TEST(StreamWrite, StandardErrorPendingToo)
{
    // The message itself goes the same way: one attempt, then the end.
    FakeConsole calls;
    calls.err.raw = [](std::string_view) { return RawReply{STATUS_PENDING_CODE, 0, STATUS_PENDING_CODE}; };
    Console console(calls);
    EXPECT_THROW(console.print_err("abc\n"), Exited);
    // The first call is the text, the second the fatal message. That one stays pending too, and
    // the process ends without a third write about it.
    EXPECT_EQ(calls.err.raw_calls.size(), 2u);
    EXPECT_EQ(calls.err.raw_calls[1], "fatal runtime error: I/O error: operation failed to complete synchronously\n");
    EXPECT_EQ(calls.err.max_lock_depth, 2);  // the lock taken again by its owner
}

TEST(StreamWrite, TheLengthIsCappedAtWhatNtWriteFileTakes)
{
    FakeConsole calls;
    Console console(calls);
    StdStream out{StdStreamId::output};
    // A real buffer of 4 GiB and 5 bytes, left untouched but for the first
    // MiB, which is all the fake reads; it answers by the length.
    constexpr std::size_t SIZE = 0x100000005;
    auto buffer = std::make_unique_for_overwrite<char[]>(SIZE);
    std::fill_n(buffer.get(), 1u << 20, 'a');
    std::string_view huge(buffer.get(), SIZE);
    // Cut to 32 bits, the size would become 5. The cap gives 0xFFFFFFFF instead and leaves 6 bytes
    // for a further write.
    EXPECT_EQ(console.stream_write(out, huge), 0xFFFFFFFFu);
    EXPECT_EQ(calls.last_length, 0xFFFFFFFFu);
}

// --- stream_write, console path -----------------------------------------

TEST(ConsoleWrite, GetsUtf16AndReportsUtf8Bytes)
{
    FakeConsole calls;
    calls.out = console_stream();
    Console console(calls);
    StdStream out{StdStreamId::output};
    // The console took 19 units, but the result counts the caller's bytes: the check mark is 3
    // bytes and the accented letter 2, which makes 22.
    EXPECT_EQ(console.stream_write(out, "\xE2\x9C\x93 Copied: caf\xC3\xA9.txt\n"), 22u);
    EXPECT_EQ(calls.out.console_calls, std::vector<std::u16string>{u"\u2713 Copied: caf\u00E9.txt\n"});
    EXPECT_TRUE(calls.out.raw_calls.empty());
}

TEST(ConsoleWrite, FiveThousandBytesTakeTwoWritesCutAtACharacter)
{
    FakeConsole calls;
    calls.out = console_stream();
    Console console(calls);
    StdStream out{StdStreamId::output};
    // The check mark spans bytes 4095 to 4097, across the 4096 mark.
    std::string text = std::string(4095, 'a') + "\xE2\x9C\x93" + std::string(902, 'b');
    ASSERT_EQ(text.size(), 5000u);
    ASSERT_TRUE(console.stream_write_all(out, text).has_value());
    // The first write stops at 4095 bytes, because byte 4096 would be the first of the check mark
    // and split it. The second has the other 905 bytes, which are 903 units.
    ASSERT_EQ(calls.out.console_calls.size(), 2u);
    EXPECT_EQ(calls.out.console_calls[0], std::u16string(4095, u'a'));
    EXPECT_EQ(calls.out.console_calls[1], u"\u2713" + std::u16string(902, u'b'));
}

TEST(ConsoleWrite, APartialWriteCountsTheBytesOfTheUnitsTaken)
{
    struct Case {
        std::string text;
        std::size_t units_taken;
        std::size_t bytes;
        std::size_t calls;  // a split pair gets its second half alone
    };
    // The first text is four characters of 1, 2, 3 and 1 bytes, one unit each, so 2 units taken
    // are 1 + 2 = 3 bytes. The emoji is two units: with only the first taken, no byte count would
    // fit, so the second half is sent at once and all 4 bytes are reported.
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x9C\x93z", 0, 0, 1},
        {"a\xC3\xA9\xE2\x9C\x93z", 1, 1, 1},
        {"a\xC3\xA9\xE2\x9C\x93z", 2, 3, 1},
        {"a\xC3\xA9\xE2\x9C\x93z", 3, 6, 1},
        {"\xF0\x9F\x98\x80z", 1, 4, 2},  // U+1F600: the console took only its high surrogate
        {"\xF0\x9F\x98\x80z", 2, 4, 1},
    };
    for (const auto& c : cases) {
        FakeConsole calls;
        calls.out = console_stream();
        std::size_t taken = c.units_taken;
        // The same limit holds for each call, so the extra call for a second half takes that one
        // unit.
        calls.out.console = [&taken](std::u16string_view) { return ConsoleReply{true, taken}; };
        Console console(calls);
        StdStream out{StdStreamId::output};
        EXPECT_EQ(console.stream_write(out, c.text), c.bytes) << c.units_taken;
        EXPECT_EQ(calls.out.console_calls.size(), c.calls) << c.units_taken;
        if (c.calls == 2) {
            EXPECT_EQ(calls.out.console_calls[1], u"\xDE00");
        }
    }
}

TEST(ConsoleWrite, ACharacterSplitAcrossWritesIsHeldUntilComplete)
{
    FakeConsole calls;
    calls.out = console_stream();
    Console console(calls);
    // The held bytes belong to this object, so all pieces of a character must go through the same
    // one.
    StdStream out{StdStreamId::output};
    // A held byte is reported as taken, so the caller moves on and does not offer it again.
    EXPECT_EQ(console.stream_write(out, "\xE2"), 1u);
    EXPECT_EQ(console.stream_write(out, "\x9C"), 1u);
    EXPECT_TRUE(calls.out.console_calls.empty());
    // Only the byte that completes the character is taken; the caller has to offer "rest" again,
    // as it does next.
    EXPECT_EQ(console.stream_write(out, "\x93rest"), 1u);
    EXPECT_EQ(calls.out.console_calls, std::vector<std::u16string>{u"\u2713"});
    EXPECT_EQ(console.stream_write(out, "rest"), 4u);
    EXPECT_EQ(calls.out.units, u"\u2713rest");
}

TEST(ConsoleWrite, NotUtf8)
{
    FakeConsole calls;
    calls.out = console_stream();
    Console console(calls);
    StdStream out{StdStreamId::output};

    EXPECT_EQ(console.stream_write(out, "\xFF" "abc"), std::unexpected(NOT_UTF8));
    // The sequence is already broken by the "a", so it is refused at once; only a sequence cut off
    // by the end of the text is held.
    EXPECT_EQ(console.stream_write(out, "\xE2\x9C" "a"), std::unexpected(NOT_UTF8));
    EXPECT_EQ(console.stream_write(out, "\xED\xA0\x80"), std::unexpected(NOT_UTF8));  // a lone surrogate
    // The FF is not counted, so a caller that goes on meets the error at its next write.
    EXPECT_EQ(console.stream_write(out, "ab\xFF"), 2u);  // the valid part first

    // Held bytes followed by a byte that cannot continue them are dropped.
    EXPECT_EQ(console.stream_write(out, "\xE2"), 1u);
    // The "x" is not taken either. The error clears the held byte, so the same "x" goes through on
    // the next line.
    EXPECT_EQ(console.stream_write(out, "x"), std::unexpected(NOT_UTF8));
    EXPECT_EQ(console.stream_write(out, "x"), 1u);
    // A completed sequence that is no character.
    EXPECT_EQ(console.stream_write(out, "\xE0"), 1u);
    EXPECT_EQ(console.stream_write(out, "\x80"), 1u);
    EXPECT_EQ(console.stream_write(out, "\x80"), std::unexpected(NOT_UTF8));

    // No byte of a refused or dropped sequence reached the console.
    EXPECT_EQ(calls.out.units, u"abx");
}

TEST(ConsoleWrite, AConsoleFailureGivesItsSystemError)
{
    FakeConsole calls;
    calls.out = console_stream();
    // The fake then sets its error to 31, which the result must carry.
    calls.out.console = [](std::u16string_view) { return ConsoleReply{false, 0}; };
    Console console(calls);
    StdStream out{StdStreamId::output};
    EXPECT_EQ(console.stream_write(out, "abc"), std::unexpected(IoError::os(31)));
}

// --- stream_write_all -----------------------------------------------------

TEST(StreamWriteAll, GoesOnUntilEveryByteIsTaken)
{
    FakeConsole calls;
    calls.out.raw = takes_at_most(3);
    Console console(calls);
    StdStream out{StdStreamId::output};
    ASSERT_TRUE(console.stream_write_all(out, "abcdefgh").has_value());
    // Each call offers all that is left, 8, 5 and then 2 bytes, not only the piece the stream will
    // take.
    EXPECT_EQ(calls.out.raw_calls, (std::vector<std::string>{"abcdefgh", "defgh", "gh"}));
    EXPECT_EQ(calls.out.bytes, "abcdefgh");
}

TEST(StreamWriteAll, AWriteThatTakesNothingIsAnError)
{
    FakeConsole calls;
    calls.out.raw = takes_at_most(0);
    Console console(calls);
    StdStream out{StdStreamId::output};
    // Without this error, a stream that keeps taking 0 bytes would be tried for ever.
    EXPECT_EQ(console.stream_write_all(out, "abc"),
              std::unexpected(IoError::classified(ErrorKind::WriteZero, "failed to write whole buffer")));
}

// --- write_out: the line buffer -------------------------------------------

TEST(WriteOut, ALineGoesOutInOneCallWhetherWholeOrInPieces)
{
    FakeConsole calls;
    Console console(calls);
    ASSERT_TRUE(console.write_out("Found 2 file(s) in clipboard:\n").has_value());
    ASSERT_TRUE(console.write_out("\xE2\x9C\x93 Copied: ").has_value());
    ASSERT_TRUE(console.write_out("a.txt").has_value());
    // Still only the first line: the two pieces without a line feed are held, then go out joined
    // with the line feed that ends them.
    EXPECT_EQ(calls.out.raw_calls.size(), 1u);
    ASSERT_TRUE(console.write_out("\n").has_value());
    EXPECT_EQ(calls.out.raw_calls,
              (std::vector<std::string>{"Found 2 file(s) in clipboard:\n", "\xE2\x9C\x93 Copied: a.txt\n"}));
}

TEST(WriteOut, TextAfterTheLastLineFeedWaits)
{
    FakeConsole calls;
    Console console(calls);
    ASSERT_TRUE(console.write_out("one\ntwo\nthr").has_value());
    // The cut is at the last line feed, so two lines go out in one write, not one write each.
    EXPECT_EQ(calls.out.raw_calls, std::vector<std::string>{"one\ntwo\n"});
    EXPECT_EQ(console.line_buffer().bytes(), "thr");
    ASSERT_TRUE(console.flush_out().has_value());
    EXPECT_EQ(calls.out.bytes, "one\ntwo\nthr");
    EXPECT_EQ(console.line_buffer().bytes(), "");
}

TEST(WriteOut, LongTextWithoutALineFeed)
{
    struct Case {
        std::size_t held;    // bytes in the buffer first
        std::size_t length;  // then a text of this many bytes, no line feed
        std::vector<std::size_t> calls;  // the sizes of the writes made
        std::size_t held_after;
    };
    // The buffer holds 1024 bytes. A text of that size or more is never held. A shorter one is
    // held, after the buffer is written out if the two do not fit together: 2 + 1022 = 1024 fits,
    // 2 + 1023 = 1025 does not.
    const Case cases[] = {
        {2, 1024, {2, 1024}, 0},   // the buffer goes first, then the text past it
        {0, 1024, {1024}, 0},
        {0, 5000, {5000}, 0},
        {2, 1023, {2}, 1023},      // written out to make room, then held
        {2, 1021, {}, 1023},       // fits
        {2, 1022, {}, 1024},       // fills the buffer exactly
        {1000, 100, {1000}, 100},
    };
    for (const auto& c : cases) {
        FakeConsole calls;
        Console console(calls);
        // With 0 bytes this writes nothing, so the case starts with an empty buffer.
        ASSERT_TRUE(console.write_out(std::string(c.held, 'h')).has_value());
        ASSERT_TRUE(console.write_out(std::string(c.length, 't')).has_value());
        std::vector<std::size_t> sizes;
        for (const auto& call : calls.out.raw_calls)
            sizes.push_back(call.size());
        EXPECT_EQ(sizes, c.calls) << c.held << " + " << c.length;
        EXPECT_EQ(console.line_buffer().bytes().size(), c.held_after) << c.held << " + " << c.length;
        // Written and held bytes together must be both texts in order, with nothing lost or
        // doubled.
        EXPECT_EQ(calls.out.bytes + std::string(console.line_buffer().bytes()),
                  std::string(c.held, 'h') + std::string(c.length, 't'));
    }
}

TEST(WriteOut, ALongLineWithHeldTextGoesOutAfterIt)
{
    FakeConsole calls;
    Console console(calls);
    ASSERT_TRUE(console.write_out("held ").has_value());
    ASSERT_TRUE(console.write_out(std::string(2000, 'x') + "\nrest").has_value());
    // The line of 2001 bytes is too long for the buffer and goes out directly, so the held text
    // must go first to keep the order.
    EXPECT_EQ(calls.out.raw_calls, (std::vector<std::string>{"held ", std::string(2000, 'x') + "\n"}));
    EXPECT_EQ(console.line_buffer().bytes(), "rest");
}

TEST(WriteOut, TheEndOfTheRunWritesWhatIsHeldAndLaterTextGoesStraightOut)
{
    FakeConsole calls;
    Console console(calls);
    ASSERT_TRUE(console.write_out("no line feed").has_value());
    EXPECT_TRUE(calls.out.raw_calls.empty());
    console.finish_output();
    EXPECT_EQ(calls.out.raw_calls, std::vector<std::string>{"no line feed"});
    // From here on the buffer has no room, so even text without a line feed is written at once;
    // held text would have no later chance to go out.
    ASSERT_TRUE(console.write_out("a").has_value());
    ASSERT_TRUE(console.write_out("b").has_value());
    EXPECT_EQ(calls.out.raw_calls, (std::vector<std::string>{"no line feed", "a", "b"}));
    EXPECT_EQ(calls.out.lock_depth, 0);
}

TEST(WriteOut, TheEndOfTheRunLeavesALockHeldElsewhereAlone)
{
    FakeConsole calls;
    calls.out.try_lock_fails = true;
    Console console(calls);
    ASSERT_TRUE(console.write_out("held").has_value());
    // It only tries the lock: waiting for one that is never released would keep the process from
    // ending.
    console.finish_output();
    EXPECT_TRUE(calls.out.raw_calls.empty());
    EXPECT_EQ(console.line_buffer().bytes(), "held");
}

TEST(WriteOut, TheEndOfTheRunIgnoresAFailure)
{
    FakeConsole calls;
    calls.out.raw = fails_with(STATUS_PIPE_BROKEN);
    Console console(calls);
    ASSERT_TRUE(console.write_out("held").has_value());
    console.finish_output();
    // The buffer is given up even though its text could not be written, and nothing about it goes
    // to standard error.
    EXPECT_EQ(console.line_buffer().capacity(), 0u);
    EXPECT_TRUE(calls.err.raw_calls.empty());
}

TEST(FlushOut, KeepsWhatWasNotWritten)
{
    FakeConsole calls;
    Console console(calls);
    ASSERT_TRUE(console.write_out("abcdef").has_value());

    int n = 0;
    // The first write takes "ab" and the second fails. Only those 2 bytes may leave the buffer, or
    // the next flush would write them twice or lose the others.
    calls.out.raw = [&n](std::string_view) {
        return ++n == 1 ? RawReply{0, 2} : RawReply{static_cast<std::int32_t>(STATUS_ACCESS_DENIED), 0};
    };
    EXPECT_EQ(console.flush_out(), std::unexpected(IoError::os(5)));
    EXPECT_EQ(console.line_buffer().bytes(), "cdef");

    calls.out.raw = takes_at_most(0);
    // The text differs from the one stream_write_all gives for the same condition.
    EXPECT_EQ(console.flush_out(),
              std::unexpected(IoError::classified(ErrorKind::WriteZero, "failed to write the buffered data")));
    EXPECT_EQ(console.line_buffer().bytes(), "cdef");

    calls.out.raw = takes_at_most(3);
    EXPECT_TRUE(console.flush_out().has_value());
    // "ab" from the failed flush, then "cde" and "f" from this one.
    EXPECT_EQ(calls.out.bytes, "abcdef");
    EXPECT_EQ(console.line_buffer().bytes(), "");
}

// --- the invalid-handle rule ------------------------------------------------

TEST(InvalidHandle, AStreamWithoutAHandleShowsNothingAndTheRunGoesOn)
{
    FakeConsole calls;
    calls.out.kind = FakeConsole::Stream::Kind::missing;
    calls.err.kind = FakeConsole::Stream::Kind::missing;
    Console console(calls);
    console.print_out("line\n");
    console.print_out("held");
    // Longer than the buffer, so this forces out the held text as well as a direct write; both
    // meet the missing handle.
    console.print_out(std::string(3000, 'x'));
    console.print_err("Failed to copy 'a': why\n");
    EXPECT_TRUE(console.flush_out().has_value());
    console.finish_output();
    EXPECT_EQ(console.line_buffer().bytes(), "");
}

TEST(InvalidHandle, ErrorSixFromAWriteDropsTheRest)
{
    FakeConsole calls;
    int n = 0;
    // 2 bytes are taken, and from then on each write fails with the status that maps to error 6.
    calls.out.raw = [&n](std::string_view) {
        return ++n == 1 ? RawReply{0, 2} : RawReply{static_cast<std::int32_t>(STATUS_INVALID_HANDLE), 0};
    };
    Console console(calls);
    ASSERT_TRUE(console.write_out("abcdef").has_value());
    // Error 6 counts as success, so "cdef" is dropped rather than kept for another flush as after
    // other errors.
    EXPECT_TRUE(console.flush_out().has_value());
    EXPECT_EQ(console.line_buffer().bytes(), "");
    EXPECT_EQ(calls.out.bytes, "ab");
    EXPECT_TRUE(console.write_out("direct\n").has_value());
}

// --- failures that end the process ---------------------------------------

TEST(PrintFailure, StandardOutput)
{
    struct Case {
        std::function<RawReply(std::string_view)> raw;
        std::string err;
    };
    // A refused write and one that takes nothing both end the process. The text for error 5 comes
    // from the tests' message table, without its line end.
    const Case cases[] = {
        {fails_with(STATUS_ACCESS_DENIED), "failed printing to stdout: Access is denied. (os error 5)\n"},
        {takes_at_most(0), "failed printing to stdout: failed to write whole buffer\n"},
    };
    for (const auto& c : cases) {
        FakeConsole calls;
        calls.out.raw = c.raw;
        Console console(calls);
        EXPECT_EQ(exit_status_of([&] { console.print_out("Tovel - Clipboard File Copier\n"); }), 101);
        EXPECT_EQ(calls.err.bytes, c.err);
        // The lock is free again by the time the exit has been caught, although the write failed
        // while holding it.
        EXPECT_EQ(calls.out.lock_depth, 0);
    }
}

TEST(PrintFailure, TheBufferIsNotWrittenOutAfterAFailedLine)
{
    FakeConsole calls;
    Console console(calls);
    console.print_out("held");
    // Set only now, after "held" went into the buffer without a write.
    calls.out.raw = fails_with(STATUS_ACCESS_DENIED);
    // Written out to make room: that write fails.
    EXPECT_THROW(console.print_out(std::string(1500, 'x')), Exited);
    EXPECT_EQ(calls.err.bytes, "failed printing to stdout: Access is denied. (os error 5)\n");
    // Neither the held text nor the x's may appear: once the first write has failed, the rest is
    // not tried.
    EXPECT_EQ(calls.out.bytes, "");
}

TEST(PrintFailure, StandardError)
{
    FakeConsole calls;
    int n = 0;
    // Only the first write fails, so the message about the failure can still go out on the same
    // stream.
    calls.err.raw = [&n](std::string_view) {
        return ++n == 1 ? RawReply{static_cast<std::int32_t>(STATUS_ACCESS_DENIED), 0} : RawReply{};
    };
    Console console(calls);
    EXPECT_EQ(exit_status_of([&] { console.print_err("Failed to copy 'a': why\n"); }), 101);
    // The text that failed is not tried again; only the message arrives.
    EXPECT_EQ(calls.err.bytes, "failed printing to stderr: Access is denied. (os error 5)\n");
}

TEST(PrintFailure, BestEffortIgnoresIt)
{
    FakeConsole calls;
    calls.err.raw = fails_with(STATUS_PIPE_BROKEN);
    Console console(calls);
    console.print_err_best_effort("Error: Os { ... }\n");
    // One attempt and no message about its failure; the process goes on, as the next print shows.
    EXPECT_EQ(calls.err.raw_calls, std::vector<std::string>{"Error: Os { ... }\n"});
    console.print_out("after\n");
    EXPECT_EQ(calls.out.bytes, "after\n");
}

TEST(Locks, EachWriteHoldsItsStreamsLockAndReleasesIt)
{
    FakeConsole calls;
    Console console(calls);
    console.print_out("a\n");
    // Exactly 1: the lock is held during the write and taken only once.
    EXPECT_EQ(calls.out.depth_at_write, 1);
    console.print_err("b\n");
    EXPECT_EQ(calls.err.depth_at_write, 1);
    EXPECT_EQ(calls.out.lock_depth, 0);
    EXPECT_EQ(calls.err.lock_depth, 0);
}

TEST(AllocationFailureText, NamesTheSize)
{
    struct Case {
        std::size_t bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {0, "memory allocation of 0 bytes failed\n"},
        {1, "memory allocation of 1 bytes failed\n"},
        {4096, "memory allocation of 4096 bytes failed\n"},
        {18446744073709551615u, "memory allocation of 18446744073709551615 bytes failed\n"},
    };
    for (const auto& c : cases) {
        // The longest text, for the largest 64-bit size, has 21 + 20 + 14 = 55 bytes, so 64 are
        // enough.
        char text[64];
        // The function fills the caller's array and returns the length, so the text is read by
        // that length and not up to a terminator.
        EXPECT_EQ(std::string_view(text, allocation_failure_text(c.bytes, text)), c.text);
    }
}

}  // namespace
}  // namespace tovel
