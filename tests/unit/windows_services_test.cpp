// The Windows services over stand-ins of the system: the copy that Ctrl+C
// abandons, and the progress line on a console. CopyFileExW's stand-in
// calls the progress routine as Windows does; Wine never calls it and
// heeds neither the flag nor PROGRESS_CANCEL, so no run under Wine can
// show either of these.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fake_windows_file_system.h"
#include "windows/windows_services.h"

namespace tovel {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::FakeFileSystem;
using testing::Units;

// Both streams as files, every write logged in order with its stream.
class StreamLog final : public ConsoleCalls {
public:
    std::vector<std::pair<char, std::string>> writes;  // 'o' or 'e', the bytes

    Handle get_std_handle(StdStreamId id) override { return id == StdStreamId::output ? &out_ : &err_; }
    std::uint32_t last_error() override { return 0; }
    bool get_console_mode(Handle) override { return false; }
    std::uint32_t get_console_output_cp() override { return 437; }
    std::int32_t nt_write_file(Handle h, IoStatusBlock& block, const char* data, std::uint32_t length) override
    {
        writes.emplace_back(h == &out_ ? 'o' : 'e', std::string(data, length));
        block.status = 0;
        block.information = length;
        return 0;
    }
    void wait_for_single_object(Handle) override {}
    std::uint32_t rtl_nt_status_to_dos_error(std::int32_t) override { return 317; }
    int multi_byte_to_wide_char(std::string_view, char16_t*, int) override { return 0; }
    bool write_console_w(Handle, const char16_t*, std::uint32_t, std::uint32_t&) override { return false; }
    [[noreturn]] void exit_process(int) override { std::abort(); }
    void lock(StdStreamId) override {}
    bool try_lock(StdStreamId) override { return true; }
    void unlock(StdStreamId) override {}

    std::string stream(char which) const
    {
        std::string s;
        for (const auto& [w, bytes] : writes)
            if (w == which)
                s += bytes;
        return s;
    }

private:
    int out_ = 0;
    int err_ = 0;
};

class NoClipboard final : public ClipboardCalls {
public:
    bool open_clipboard() override { return false; }
    void sleep_zero() override {}
    void* get_clipboard_data() override { return nullptr; }
    void* global_lock(void*) override { return nullptr; }
    void global_unlock(void*) override {}
    std::uint32_t drag_query_file(void*, std::uint32_t, char16_t*, std::uint32_t) override { return 0; }
    bool impersonate_anonymous_token() override { return false; }
    void close_clipboard() override {}
    void revert_to_self() override {}
    std::uint32_t last_error() override { return 5; }
};

// Standard error as a console or not, with a clock the test moves; the
// line goes out through the console writer, as in the program.
class StatusStandIn final : public StatusTerminal {
public:
    explicit StatusStandIn(Console& console) : console_(console) {}
    bool is_console = true;
    bool output_is_console = true;
    bool size_changed = false;
    std::size_t width = 120;
    ProgressClock::time_point clock{};
    int asked = 0;  // calls other than write

    bool takes_status_line() override
    {
        ++asked;
        return is_console;
    }
    ProgressClock::time_point now() override
    {
        ++asked;
        return clock;
    }
    bool shows_output() override
    {
        ++asked;
        return output_is_console;
    }
    std::size_t columns() override
    {
        ++asked;
        return width;
    }
    bool size_change_noted() override
    {
        ++asked;
        return std::exchange(size_changed, false);
    }
    bool in_foreground() override
    {
        ++asked;
        return true;
    }
    void write(std::string_view bytes) override { console_.print_err_best_effort(bytes); }
    // What the console's wrapping is during each write: draws clip.
    void draw(std::string_view bytes) override
    {
        clipped_writes.emplace_back(bytes);
        console_.print_err_best_effort(bytes);
    }
    // Logged as the byte \f among the console's writes, for screen_after.
    void clear_below() override { console_.print_err_best_effort("\f"); }
    std::vector<std::string> clipped_writes;

private:
    Console& console_;
};

class StandIns final : public WindowsSystem {
public:
    FakeFileSystem fs;
    StreamLog streams;
    Console console_{streams};
    Interruption interruption_;
    NoClipboard clipboard_;
    StatusStandIn status{console_};

    ClipboardCalls& clipboard() override { return clipboard_; }
    FileSystemCalls& file_system() override { return fs; }
    Console& console() override { return console_; }
    Interruption& interruption() override { return interruption_; }
    void catch_interruptions() override {}
    StatusTerminal& status_terminal() override { return status; }
};

// What a console shows after these bytes: rows without their trailing
// blanks, a carriage return back to the row's start, a line feed to the
// next row, \f (the stand-in's clear_below) the cells from the cursor on
// blanked.
std::vector<std::string> screen_after(const std::string& bytes)
{
    std::vector<std::string> rows(1);
    std::size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\f') {
            rows.back().resize(std::min(rows.back().size(), column));
        } else if (c == '\n') {
            rows.emplace_back();
            column = 0;
        } else {
            std::string& row = rows.back();
            if (row.size() <= column)
                row.resize(column + 1, ' ');
            row[column++] = c;
        }
    }
    for (auto& row : rows)
        row.erase(row.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

TEST(WindowsServicesCopy, CtrlCReachesCopyFileExWThroughTheFlagAndTheProgressRoutine)
{
    const Units destination = u"C:\\work\\big.bin"s;
    struct Case {
        const char* what;
        bool heeds_cancel_flag, heeds_progress_cancel;
        bool abandoned;
    };
    const Case cases[] = {
        {"a copy that polls pbCancel", true, false, true},
        {"a copy that heeds PROGRESS_CANCEL", false, true, true},
        {"both, as Windows", true, true, true},
        {"neither, as Wine: the copy is finished", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StandIns system;
        system.fs.put(u"C:\\src\\big.bin"s, "0123456789");
        system.fs.chunk = 2;
        system.fs.heeds_cancel_flag = c.heeds_cancel_flag;
        system.fs.heeds_progress_cancel = c.heeds_progress_cancel;
        WindowsServices services(system);
        services.catch_interruptions();
        int pieces = 0;
        system.fs.during_copy = [&] {
            // Ctrl+C as the third piece is due.
            if (++pieces == 3) {
                EXPECT_FALSE(services.interrupted());
                EXPECT_EQ(system.interruption_.note(console_event::ctrl_c), EventAnswer::taken);
            }
        };

        auto copied = services.copy_file("C:\\src\\big.bin", "C:\\work\\big.bin");

        EXPECT_TRUE(services.interrupted());
        EXPECT_EQ(system.fs.cancel_flags, (std::vector<std::int32_t*>{system.interruption_.cancel_flag()}));
        // The routine answered "go on" for the two pieces before the key,
        // and "cancel" for any after it.
        ASSERT_GE(system.fs.answers.size(), 2u);
        for (std::size_t i = 0; i < system.fs.answers.size(); ++i)
            EXPECT_EQ(system.fs.answers[i], i < 2 ? win32_code::progress_continue : win32_code::progress_cancel)
                << i;
        if (c.abandoned) {
            ASSERT_FALSE(copied.has_value());
            EXPECT_EQ(copied.error(), IoError::os(1235));
            EXPECT_FALSE(system.fs.contents.contains(destination));  // nothing of it is left
        } else {
            ASSERT_TRUE(copied.has_value());
            EXPECT_EQ(*copied, 10u);
            EXPECT_EQ(system.fs.contents[destination], "0123456789");
        }
        EXPECT_TRUE(system.fs.held().empty());
    }
}

// Two entries: a large file copied in pieces over 2.4 s, then one that
// Ctrl+C abandons, after which the run ends without a line for it.
void copy_two_files(StandIns& system)
{
    constexpr std::size_t MiB = 1 << 20;
    system.fs.put(u"C:\\src\\big.bin"s, std::string(8 * MiB, 'x'));
    system.fs.put(u"C:\\src\\next.bin"s, std::string(4 * MiB, 'y'));
    system.fs.chunk = MiB;
    int pieces = 0;
    system.fs.during_copy = [&] {
        system.status.clock += 300ms;
        if (++pieces == 12)  // the fourth piece of the second file
            (void)system.interruption_.note(console_event::ctrl_c);
    };
    const FileList files = {"C:\\src\\big.bin", "C:\\src\\next.bin"};
    WindowsServices services(system);
    services.write_out("Copying to: C:\\work\n");
    services.catch_interruptions();
    services.start_copies(files);
    services.start_entry(0);
    ASSERT_TRUE(services.copy_file(files[0].path, "C:\\work\\big.bin").has_value());
    services.write_out("\u2713 Copied: big.bin\n");
    services.start_entry(1);
    ASSERT_FALSE(services.copy_file(files[1].path, "C:\\work\\next.bin").has_value());
}

TEST(WindowsServicesProgress, ShownOnAConsoleWhileACopyRunsAndGoneFromTheFinalScreen)
{
    StandIns system;
    copy_two_files(system);

    const auto& writes = system.streams.writes;
    const auto& draws = system.status.clipped_writes;
    // The first draw comes after more than a second, with the file's
    // progress and the paste's (the second file's size guessed), with
    // wrapping off.
    const std::string first = "\rbig.bin (4.0 MiB of 8.0 MiB)  0 of 2 files  4.0 MiB of ~16 MiB  3.3 MiB/s  0:04 left\r";
    auto drawn = std::find(writes.begin(), writes.end(), std::pair{'e', first});
    ASSERT_NE(drawn, writes.end()) << system.streams.stream('e');
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0], first);
    // The report line: the console is cleared from the line's start, the
    // line comes back.
    auto report = std::find(writes.begin(), writes.end(), std::pair{'o', "\u2713 Copied: big.bin\n"s});
    ASSERT_NE(report, writes.end());
    ASSERT_LT(drawn, report);
    ASSERT_LT(report + 1, writes.end());
    const auto& before_report = *(report - 1);
    EXPECT_EQ(before_report.first, 'e');
    EXPECT_EQ(before_report.second, "\f");
    EXPECT_TRUE((report + 1)->second.starts_with("\rbig.bin (8.0 MiB of 8.0 MiB)  0 of 2 files"))
        << (report + 1)->second;
    EXPECT_NE(std::find(draws.begin(), draws.end(), (report + 1)->second), draws.end());
    // The second file shows too, with both sizes known now, and is erased
    // at the end of the run.
    EXPECT_NE(system.streams.stream('e').find("\rnext.bin (1.0 MiB of 4.0 MiB)  1 of 2 files  9.0 MiB of 12 MiB"),
              std::string::npos);
    EXPECT_EQ(writes.back().first, 'e');
    EXPECT_EQ(writes.back().second, "\f");
    // Drawn at each piece from the first second on (every 0.3 s), and once
    // after the report line: 1.2 s to 2.4 s, 2.7 s, 3.0 s and 3.3 s.
    EXPECT_EQ(draws.size(), 8u);

    // The console finally shows what it would have shown without the line.
    std::string console;
    for (const auto& [stream, bytes] : writes)
        console += bytes;
    EXPECT_EQ(screen_after(console), (std::vector<std::string>{"Copying to: C:\\work", "\u2713 Copied: big.bin"}));
}

TEST(WindowsServicesProgress, StandardErrorThatIsNoConsoleGetsNothingAndIsAskedOnce)
{
    StandIns system;
    system.status.is_console = false;
    copy_two_files(system);

    EXPECT_EQ(system.streams.stream('e'), "");
    EXPECT_EQ(system.streams.stream('o'), "Copying to: C:\\work\n\u2713 Copied: big.bin\n");
    EXPECT_EQ(system.status.asked, 1);
}

}  // namespace
}  // namespace tovel
