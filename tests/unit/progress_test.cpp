#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "progress.h"
#include "utf8.h"

namespace tovel {
namespace {

using namespace std::chrono_literals;

// Held in 64 bits so that products such as 4 * GiB do not overflow an int.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

const std::string WRAP_OFF = "\x1b[?7l";
const std::string WRAP_ON = "\x1b[?7h";

// The bytes of a draw on a terminal of escapes.
std::string frame(const std::string& text) { return WRAP_OFF + "\r" + text + "\x1b[J\r" + WRAP_ON; }

// A terminal in memory with a clock the test moves.
class FakeTerminal final : public StatusTerminal {
public:
    bool takes = true;
    bool output_here = true;
    bool foreground = true;
    bool size_noted = false;
    std::size_t width = 200;
    ProgressClock::time_point clock{};
    std::vector<std::string> writes;
    std::vector<ProgressClock::duration> written_at;  // since the start of the clock
    int asked = 0;             // every call of any kind
    int foreground_asked = 0;

    bool takes_status_line() override
    {
        ++asked;
        return takes;
    }
    bool shows_output() override
    {
        ++asked;
        return output_here;
    }
    ProgressClock::time_point now() override
    {
        ++asked;
        return clock;
    }
    std::size_t columns() override
    {
        ++asked;
        return width;
    }
    bool size_change_noted() override
    {
        ++asked;
        return std::exchange(size_noted, false);
    }
    bool in_foreground() override
    {
        ++asked;
        ++foreground_asked;
        return foreground;
    }
    void write(std::string_view bytes) override
    {
        ++asked;
        writes.emplace_back(bytes);
        written_at.push_back(clock.time_since_epoch());
    }
    void clear_below() override { write("<clear below>"); }
    std::string all() const
    {
        std::string s;
        for (const auto& w : writes)
            s += w;
        return s;
    }
};

// What a terminal of so many columns shows after the bytes it is given:
// rows of characters (a wide one followed by an empty cell), carriage
// return, line feed (as the terminal driver sends it, with a return), the
// erases ESC [ J and ESC [ K, and autowrap on and off; a resize rewraps
// the rows as tmux does, the cursor staying on its character.
class Screen {
public:
    explicit Screen(std::size_t width) : width_(width) { rows_.emplace_back(); }

    void feed(std::string_view bytes)
    {
        for (std::size_t i = 0; i < bytes.size();) {
            if (bytes.substr(i).starts_with("\x1b[")) {
                std::size_t end = bytes.find_first_of("JKhl", i);
                std::string_view code = bytes.substr(i + 2, end - i - 1);
                if (code == "J" || code == "K") {
                    row().resize(std::min(row().size(), column_));
                    if (code == "J")
                        rows_.resize(cursor_row_ + 1);
                    wrapped_.resize(rows_.size());
                    wrapped_[cursor_row_] = false;
                } else if (code == "?7l" || code == "?7h") {
                    autowrap_ = code == "?7h";
                }
                i = end + 1;
                continue;
            }
            if (bytes[i] == '\r' || bytes[i] == '\n') {
                if (bytes[i] == '\n')
                    next_row(false);
                column_ = 0;
                ++i;
                continue;
            }
            auto c = utf8_decode(bytes.substr(i), Surrogates::refuse);
            std::size_t length = c ? c->length : 1;
            put(std::string(bytes.substr(i, length)));
            i += length;
        }
    }

    void resize(std::size_t width)
    {
        // The rows joined where they wrapped, then cut again.
        std::vector<std::vector<std::string>> lines;
        std::size_t cursor_line = 0, cursor_offset = 0;
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            if (r == 0 || !wrapped_[r - 1])
                lines.emplace_back();
            if (r == cursor_row_) {
                cursor_line = lines.size() - 1;
                cursor_offset = lines.back().size() + column_;
            }
            lines.back().insert(lines.back().end(), rows_[r].begin(), rows_[r].end());
        }
        width_ = width;
        rows_.clear();
        wrapped_.clear();
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const auto& cells = lines[l];
            std::size_t first = rows_.size();
            for (std::size_t at = 0; at == 0 || at < cells.size(); at += width) {
                rows_.emplace_back(cells.begin() + static_cast<std::ptrdiff_t>(at),
                                   cells.begin() + static_cast<std::ptrdiff_t>(std::min(cells.size(), at + width)));
                wrapped_.push_back(at + width < cells.size());
            }
            if (l == cursor_line) {
                cursor_row_ = first + cursor_offset / width;
                column_ = cursor_offset % width;
                while (rows_.size() <= cursor_row_) {
                    rows_.emplace_back();
                    wrapped_.push_back(false);
                }
            }
        }
    }

    // The rows, each without its trailing blanks, without the empty rows at the end.
    std::vector<std::string> text() const
    {
        std::vector<std::string> out;
        for (const auto& cells : rows_) {
            std::string line;
            for (const auto& c : cells)
                line += c.empty() ? " " : c;
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out.push_back(line);
        }
        while (!out.empty() && out.back().empty())
            out.pop_back();
        return out;
    }

private:
    std::vector<std::string>& row() { return rows_[cursor_row_]; }

    void next_row(bool wrap)
    {
        wrapped_.resize(rows_.size());
        wrapped_[cursor_row_] = wrap;
        ++cursor_row_;
        if (rows_.size() <= cursor_row_)
            rows_.emplace_back();
        wrapped_.resize(rows_.size());
        column_ = 0;
    }

    void put(const std::string& c)
    {
        std::size_t w = display_columns(c);
        if (w == 0) {
            // A mark joins the character before.
            if (column_ > 0 && column_ <= row().size())
                row()[column_ - 1] += c;
            return;
        }
        if (column_ + w > width_) {
            if (autowrap_)
                next_row(true);
            else
                column_ = width_ - w;  // the last column, written over
        }
        if (row().size() < column_ + w)
            row().resize(column_ + w);
        row()[column_] = c;
        if (w == 2)
            row()[column_ + 1] = "";
        column_ += w;
    }

    std::size_t width_;
    std::vector<std::vector<std::string>> rows_;
    std::vector<bool> wrapped_ = std::vector<bool>(1, false);  // the row goes on in the next
    std::size_t cursor_row_ = 0;
    std::size_t column_ = 0;
    bool autowrap_ = true;
};

TEST(ProgressLine, NothingInTheFirstSecondThenAtMostTenDrawsASecond)
{
    FakeTerminal terminal;
    ProgressLine line(terminal, TerminalKind::escapes);
    line.start_copies(1);
    line.start_entry(1, "big.iso");
    // A piece every 10 ms for 3 s.
    for (int tick = 1; tick <= 300; ++tick) {
        terminal.clock += 10ms;
        line.copied(static_cast<std::uint64_t>(tick) * 10 * MiB, 3 * GiB);
    }
    ASSERT_FALSE(terminal.writes.empty());
    EXPECT_GT(terminal.written_at.front(), ProgressClock::duration(1s));
    EXPECT_LE(terminal.written_at.front(), ProgressClock::duration(1s + 10ms));
    for (std::size_t i = 1; i < terminal.written_at.size(); ++i)
        EXPECT_GE(terminal.written_at[i] - terminal.written_at[i - 1], ProgressClock::duration(100ms)) << i;
    // Redrawn all the same: 2 s at 10 a second, each with wrapping off, the
    // cursor left at the line's start.
    EXPECT_EQ(terminal.writes.size(), 20u);
    for (const auto& w : terminal.writes) {
        EXPECT_TRUE(w.starts_with(WRAP_OFF + "\r")) << w;
        EXPECT_TRUE(w.ends_with("\x1b[J\r" + WRAP_ON)) << w;
        EXPECT_EQ(w.find('\n'), std::string::npos) << w;
    }
    EXPECT_EQ(terminal.writes.back(), frame("big.iso  2.8 GiB of 3.0 GiB  1000 MiB/s  0:01 left"));
    // Asked whether it is in the foreground once a draw.
    EXPECT_EQ(terminal.foreground_asked, 20);
}

// Report lines go above the line, each in one write with the line again;
// the line goes at the end, and the screen is then the report lines alone.
TEST(ProgressLine, ReportLinesGoAboveTheLineThatStaysAndGoesAtTheEnd)
{
    FakeTerminal terminal;
    terminal.width = 80;
    Screen screen(80);
    ProgressLine line(terminal, TerminalKind::escapes);
    screen.feed("Copying to: /work\n");
    line.start_copies(3);
    // Not shown yet: the text as it is.
    EXPECT_EQ(line.around("\u2713 Copied: a.txt\n"), "\u2713 Copied: a.txt\n");
    line.start_entry(1, "a.txt");
    terminal.clock += 1500ms;
    line.copied(MiB, 2 * MiB);
    ASSERT_TRUE(line.shown());
    ASSERT_EQ(terminal.writes.size(), 1u);
    // 80 columns leave out the file's own amount.
    const std::string drawn = "a.txt  0 of 3 files  1.0 MiB of ~6.0 MiB  682 KiB/s";
    EXPECT_EQ(terminal.writes[0], frame(drawn + "  0:08 left"));
    screen.feed(terminal.writes[0]);

    // Within the tenth of a second: the same line again.
    terminal.clock += 50ms;
    std::string report = line.around("\u2713 Copied: a.txt\n");
    EXPECT_EQ(report, "\r\x1b[J\u2713 Copied: a.txt\n" + frame(drawn + "  0:08 left"));
    screen.feed(report);
    EXPECT_EQ(screen.text(), (std::vector<std::string>{"Copying to: /work", "\u2713 Copied: a.txt", drawn + "  0:08 left"}));

    // Later: a new one.
    line.start_entry(2, "b.txt");
    terminal.clock += 500ms;
    report = line.around("Failed to copy 'b.txt': Permission denied (os error 13)\n");
    EXPECT_TRUE(report.starts_with("\r\x1b[JFailed to copy 'b.txt': Permission denied (os error 13)\n" + WRAP_OFF +
                                   "\rb.txt  1 of 3 files"))
        << report;
    screen.feed(report);

    line.finish();
    screen.feed(terminal.all().substr(terminal.writes[0].size()));
    EXPECT_EQ(screen.text(), (std::vector<std::string>{"Copying to: /work", "\u2713 Copied: a.txt",
                                                       "Failed to copy 'b.txt': Permission denied (os error 13)"}));
    // Nothing draws it again.
    std::size_t writes = terminal.writes.size();
    line.start_entry(3, "c.txt");
    terminal.clock += 1s;
    line.copied(MiB, 2 * MiB);
    EXPECT_EQ(line.around("x\n"), "x\n");
    EXPECT_EQ(terminal.writes.size(), writes);
}

// A console takes no escapes: each draw is the text between carriage
// returns, and the console is cleared from the line's start (where the
// cursor stays) before it and at each erase, whatever rows a change of its
// size made of the line.
TEST(ProgressLine, AConsoleIsClearedFromTheLinesStartBeforeEachDrawAndAtEachErase)
{
    FakeTerminal terminal;
    ProgressLine line(terminal, TerminalKind::console);
    line.start_copies(1);
    line.erase();  // nothing shown yet
    line.start_entry(1, "a.bin");
    terminal.clock += 2s;
    line.copied(4 * MiB, 8 * MiB);
    terminal.clock += 1s;
    line.copied(8 * MiB, 8 * MiB);
    line.erase();
    line.erase();
    line.redraw();  // within the tenth of a second: the same text
    terminal.clock += 1s;
    terminal.width = 30;
    line.copied(8 * MiB, 8 * MiB);
    line.finish();
    const std::string first = "a.bin  4.0 MiB of 8.0 MiB  2.0 MiB/s  0:02 left";
    const std::string second = "a.bin  8.0 MiB of 8.0 MiB  2.5 MiB/s";
    const std::string third = "a.bin  1.8 MiB/s";  // 30 columns keep the rate
    EXPECT_EQ(terminal.writes,
              (std::vector<std::string>{"\r" + first + "\r", "<clear below>", "\r" + second + "\r", "<clear below>",
                                        "\r" + second + "\r", "<clear below>", "\r" + third + "\r", "<clear below>"}));
}

TEST(ProgressLine, StandardErrorThatTakesNoLineIsAskedOnceARun)
{
    FakeTerminal terminal;
    terminal.takes = false;
    ProgressLine line(terminal, TerminalKind::escapes);
    line.start_copies(1000);
    for (std::size_t n = 1; n <= 1000; ++n) {
        line.start_entry(n, "f.txt");
        line.copied(4096, 4096);
        line.ahead({4096 * n, n, 4096 * n});
        EXPECT_EQ(line.around("\u2713 Copied: f.txt\n"), "\u2713 Copied: f.txt\n");
        terminal.clock += 10ms;
    }
    line.finish();
    EXPECT_EQ(terminal.asked, 1);
    EXPECT_TRUE(terminal.writes.empty());
}

// A background job draws nothing and writes nothing of its own, asking
// once a draw; back in the foreground it draws again.
TEST(ProgressLine, OnlyInTheForeground)
{
    FakeTerminal terminal;
    terminal.foreground = false;
    ProgressLine line(terminal, TerminalKind::escapes);
    line.start_copies(1);
    line.start_entry(1, "big.iso");
    for (int tick = 1; tick <= 300; ++tick) {
        terminal.clock += 10ms;
        line.copied(static_cast<std::uint64_t>(tick) * MiB, GiB);
    }
    EXPECT_EQ(line.around("x\n"), "x\n");
    line.finish();
    EXPECT_TRUE(terminal.writes.empty());
    EXPECT_EQ(terminal.foreground_asked, 20);

    // Shown, then sent to the background: the report line alone, the line
    // no longer touched.
    FakeTerminal moved;
    ProgressLine second(moved, TerminalKind::escapes);
    second.start_copies(1);
    second.start_entry(1, "big.iso");
    moved.clock += 2s;
    second.copied(MiB, GiB);
    ASSERT_TRUE(second.shown());
    moved.foreground = false;
    EXPECT_EQ(second.around("x\n"), "x\n");
    for (int tick = 1; tick <= 30; ++tick) {
        moved.clock += 100ms;
        second.copied((2 + tick) * MiB / 2, GiB);  // 5 MiB/s, the rate smoothed towards it
    }
    EXPECT_EQ(moved.writes.size(), 1u);
    // Back in the foreground: the rate of the time away, not of the last
    // tenth of a second.
    moved.foreground = true;
    moved.clock += 100ms;
    second.copied(17 * MiB, GiB);
    ASSERT_EQ(moved.writes.size(), 2u);
    EXPECT_NE(moved.writes[1].find("  3.5 MiB/s  "), std::string::npos) << moved.writes[1];
    second.finish();
}

// The whole paste: files done of all, bytes of all (a guess where not every
// size is known yet), a rate and a time left that count every byte, the
// workers' too, and the current file with its own bytes.
TEST(ProgressLine, TheWholePaste)
{
    constexpr std::uint64_t NO_WORD = UINT64_MAX;  // a file whose copy told nothing
    struct Case {
        const char* what;
        std::size_t count;
        std::vector<std::uint64_t> done;  // sizes of the files copied here before the current one
        std::size_t number;               // the current one's, when not after those
        std::uint64_t bytes, size;        // of the current one, by this thread (size 0: no word yet)
        AheadCounts ahead;
        ProgressClock::duration elapsed;
        std::string expected;
    };
    const Case cases[] = {
        {"one file", 1, {}, 0, 1240 * MiB, 4 * GiB, {}, 4s, "c.bin  1.2 GiB of 4.0 GiB  310 MiB/s  0:10 left"},
        {"one at a time: the sizes of the entries seen, the rest guessed", 4, {100 * MiB, 100 * MiB}, 0, 50 * MiB,
         100 * MiB, {}, 5s, "c.bin (50 MiB of 100 MiB)  2 of 4 files  250 MiB of ~400 MiB  50 MiB/s  0:03 left"},
        // 1040 files of 4 KiB copied by the workers, 1064 looked at, 1000 named.
        {"filled ahead by workers: their bytes and the sizes they saw", 3000, {}, 1001, 0, 0,
         {1040 * 4096, 1064, 1064 * 4096}, 2s, "c.bin  1000 of 3000 files  4.0 MiB of ~11 MiB  2.0 MiB/s  0:04 left"},
        {"every size known", 20, {}, 1, 0, 0, {8 * MiB, 20, 40 * MiB}, 2s,
         "c.bin  0 of 20 files  8.0 MiB of 40 MiB  4.0 MiB/s  0:08 left"},
        {"small files", 1011, std::vector<std::uint64_t>(10, 100), 0, 0, 0, {}, 2s,
         "c.bin  10 of 1011 files  1000 B of ~98 KiB  500 B/s  3:21 left"},
        // One large file first, then 999 empty ones: no bytes left, but
        // files, at 50 a second.
        {"the files' rate where it says more than the bytes'", 1000, {}, 501, 0, 0, {100 * MiB, 1000, 100 * MiB},
         10s, "c.bin  500 of 1000 files  100 MiB of 100 MiB  10 MiB/s  0:10 left"},
        // Wine's CopyFileExW never calls the progress routine.
        {"no size ever told: the count alone", 3, {NO_WORD}, 0, 0, 0, {}, 2s, "c.bin  1 of 3 files"},
        {"no rate before anything has moved", 10, {}, 0, 0, 4 * GiB, {}, 2s,
         "c.bin (0 B of 4.0 GiB)  0 of 10 files  0 B of ~40 GiB"},
        {"a time left of 100 hours or more is left out", 1, {}, 0, 10 * 1024, GiB * 1024, {}, 10s,
         "c.bin  10 KiB of 1.0 TiB  1.0 KiB/s"},
        {"hours", 1, {}, 0, 2 * MiB, 8 * GiB, {}, 2s, "c.bin  2.0 MiB of 8.0 GiB  1.0 MiB/s  2:16:30 left"},
        {"a file longer than it said", 1, {}, 0, 8192, 4096, {}, 2s, "c.bin  8.0 KiB of 8.0 KiB  4.0 KiB/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTerminal terminal;
        ProgressLine line(terminal, TerminalKind::escapes);
        line.start_copies(c.count);
        std::size_t number = 1;
        for (std::uint64_t size : c.done) {
            line.start_entry(number++, "done.bin");
            if (size != NO_WORD)
                line.copied(size, size);
        }
        line.ahead(c.ahead);
        if (c.size == 0)
            terminal.clock += c.elapsed;
        line.start_entry(c.number != 0 ? c.number : number, "c.bin");  // draws when due
        if (c.size != 0) {
            terminal.clock += c.elapsed;
            line.copied(c.bytes, c.size);
        }
        ASSERT_EQ(terminal.writes.size(), 1u);
        EXPECT_EQ(terminal.writes[0], frame(c.expected));
    }
}

// A narrow row cuts the name first, down to a few columns, then drops the
// file's own amount, the count, the paste's amount, the name; the rate and
// the time left go last. A wide character is never split.
TEST(ProgressLine, ANarrowRowKeepsTheRateAndTheTimeLeftToTheLast)
{
    const PathView long_name = "a-very-long-file-name-for-the-line.iso";  // 38 columns
    const std::pair<std::size_t, std::string> widths[] = {
        {200, "a-very-long-file-name-for-the-line.iso (50 MiB of 100 MiB)  2 of 4 files  250 MiB of ~400 MiB  50 MiB/s  0:03 left"},
        {100, "a-very-long-file-name-\u2026 (50 MiB of 100 MiB)  2 of 4 files  250 MiB of ~400 MiB  50 MiB/s  0:03 left"},
        {80, "a-very-long-file-name-\u2026  2 of 4 files  250 MiB of ~400 MiB  50 MiB/s  0:03 left"},
        {60, "a-very-long-file\u2026  250 MiB of ~400 MiB  50 MiB/s  0:03 left"},
        {40, "a-very-long-file-\u2026  50 MiB/s  0:03 left"},
        {28, "a-ver\u2026  50 MiB/s  0:03 left"},
        {27, "50 MiB/s  0:03 left"},
        {10, "50 MiB/s"},
        {5, ""},
        {0, "a-very-long-file-name-\u2026  2 of 4 files  250 MiB of ~400 MiB  50 MiB/s  0:03 left"},
    };
    for (const auto& [columns, expected] : widths) {
        SCOPED_TRACE(columns);
        FakeTerminal terminal;
        ProgressLine line(terminal, TerminalKind::escapes);
        line.start_copies(4);
        line.start_entry(1, "a");
        line.copied(100 * MiB, 100 * MiB);
        line.start_entry(2, "b");
        line.copied(100 * MiB, 100 * MiB);
        line.start_entry(3, long_name);
        terminal.clock += 5s;
        line.copied(50 * MiB, 100 * MiB);
        std::string shown = line.text(columns);
        EXPECT_EQ(shown, expected);
        EXPECT_LT(display_columns(shown), columns == 0 ? 80 : columns);
    }

    const std::pair<PathView, std::string> names[] = {
        {"\u4E2D\u6587\u540D\u5B57\u7684\u6587\u4EF6", "\u4E2D\u6587\u2026"},  // 5 columns hold 2 and the ellipsis
        {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"},
        // Bengali: each vowel sign takes a column of its own.
        {"\u0995\u09BE\u0995\u09BE\u0995\u09BE\u0995\u09BE", "\u0995\u09BE\u0995\u09BE\u0995\u2026"},
    };
    for (const auto& [name, expected] : names) {
        SCOPED_TRACE(expected);
        FakeTerminal terminal;
        ProgressLine line(terminal, TerminalKind::escapes);
        line.start_copies(1);
        line.start_entry(1, name);
        EXPECT_EQ(line.text(7), expected);
    }
}

// A shrink rewraps the shown line over rows; the next draw erases every
// one of them and fits the new width, and the final screen is the report
// lines alone. A terminal that counts a character wider than the line does
// clips it.
TEST(ProgressLine, AShrunkWindowKeepsNoRowOfTheLine)
{
    FakeTerminal terminal;
    terminal.width = 100;
    Screen screen(100);
    ProgressLine line(terminal, TerminalKind::escapes);
    screen.feed("Copying to: /work\n");
    line.start_copies(2);
    line.start_entry(1, "holiday photos from the summer of the year before last.iso");
    terminal.clock += 2s;
    line.copied(223 * MiB, 2 * GiB);
    screen.feed(terminal.all());
    ASSERT_EQ(screen.text().size(), 2u);
    EXPECT_EQ(display_columns(screen.text()[1]), 99u);

    screen.resize(40);
    terminal.width = 40;
    terminal.size_noted = true;
    ASSERT_EQ(screen.text().size(), 4u);  // the line over three rows
    terminal.clock += 200ms;
    std::size_t before = terminal.writes.size();
    line.copied(230 * MiB, 2 * GiB);
    ASSERT_EQ(terminal.writes.size(), before + 1);
    screen.feed(terminal.writes.back());
    auto rows = screen.text();
    ASSERT_EQ(rows.size(), 2u) << rows.back();
    EXPECT_LT(display_columns(rows[1]), 40u);
    EXPECT_TRUE(rows[1].ends_with(" left")) << rows[1];

    screen.feed(line.around("\u2713 Copied: holiday photos from the summer of the year before last.iso\n"));
    line.finish();
    screen.feed(terminal.writes.back());
    EXPECT_EQ(screen.text(), (std::vector<std::string>{"Copying to: /work", "\u2713 Copied: holiday photos from the summer",
                                                       " of the year before last.iso"}));

    // A screen narrower than the terminal said: clipped, never wrapped (the
    // last column written over).
    Screen narrow(20);
    narrow.feed(frame("a line of forty columns, more than twenty"));
    EXPECT_EQ(narrow.text(), (std::vector<std::string>{"a line of forty coly"}));
}

TEST(ProgressLine, ANameIsShownNeverObeyed)
{
    FakeTerminal terminal;
    ProgressLine line(terminal, TerminalKind::escapes);
    line.start_copies(1);
    line.start_entry(1, "x\x1b]0;PWNED\a\x1b[2J\nnext\r\u202Eevil");
    terminal.clock += 2s;
    line.copied(MiB, 2 * MiB);
    line.erase();
    ASSERT_EQ(terminal.writes.size(), 2u);
    EXPECT_EQ(terminal.writes[0],
              frame("x\\u{1b}]0;PWNED\\u{7}\\u{1b}[2J\\u{a}next\\u{d}\\u{202e}evil  1.0 MiB of 2.0 MiB  512 KiB/s  0:02 "
                    "left"));
    // The line's own carriage returns and escapes alone: no line feed ever.
    std::string all = terminal.all();
    EXPECT_EQ(all.find('\n'), std::string::npos);
    EXPECT_EQ(all.find('\a'), std::string::npos);
}

// A change of speed shows over seconds, not at the next piece; and a copy
// that begins again (under another name) does not make the rate jump.
TEST(ProgressLine, TheRateIsSmoothed)
{
    FakeTerminal terminal;
    ProgressLine line(terminal, TerminalKind::escapes);
    line.start_copies(1);
    line.start_entry(1, "a.bin");
    std::uint64_t bytes = 0;
    auto run = [&](std::uint64_t per_100ms, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            terminal.clock += 100ms;
            bytes += per_100ms;
            line.copied(bytes, 100 * GiB);
        }
    };
    auto rate_shown = [&] {
        std::string text = line.text(200);
        auto end = text.find("/s");
        auto start = text.rfind("  ", end) + 2;
        return text.substr(start, end - start);
    };
    run(10 * MiB, 50);  // 100 MiB/s for 5 s
    EXPECT_EQ(rate_shown(), "100 MiB");
    run(MiB, 1);  // 10 MiB/s from here on
    EXPECT_EQ(rate_shown(), "97 MiB");
    run(MiB, 99);
    EXPECT_EQ(rate_shown(), "13 MiB");

    // The same entry's copy begins again from 0 at the same speed.
    bytes = 0;
    run(MiB, 1);
    EXPECT_EQ(rate_shown(), "13 MiB");
}

TEST(ProgressText, SizesTimesAndColumns)
{
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1535, "1.4 KiB"},  // rounded down: never more than is done
        {1536, "1.5 KiB"},
        {10 * 1024 - 1, "9.9 KiB"},
        {10 * 1024, "10 KiB"},
        {MiB - 1, "1023 KiB"},
        {MiB, "1.0 MiB"},
        {3 * GiB, "3.0 GiB"},
        {GiB * 1024 * 1024 * 1024 * 3 / 2, "1.5 EiB"},
        {UINT64_MAX, "15 EiB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(format_bytes(bytes), text) << bytes;

    const std::pair<std::uint64_t, const char*> times[] = {
        {0, "0:00"}, {9, "0:09"}, {60, "1:00"}, {3599, "59:59"}, {3600, "1:00:00"}, {359999, "99:59:59"},
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(format_duration(seconds), text) << seconds;

    const std::pair<const char*, std::size_t> columns[] = {
        {"", 0},
        {"report.pdf", 10},
        {"\u4E2D\u6587", 4},               // CJK: two each
        {"\uFF71", 1},                     // half-width katakana
        {"\U0001F600", 2},                 // an emoji
        {"e\u0301", 1},                    // a combining accent
        {"\u1100\u1161\u11A8", 2},         // a Hangul syllable in jamo
        {"a\u200Db", 2},                   // zero-width joiner
        {"\u0915\u093E", 2},               // Devanagari: a spacing vowel sign takes its column
        {"\u4DC0", 2},                     // a hexagram
        {"\xff", 1},                       // a byte that is no character: one U+FFFD
    };
    for (const auto& [text, n] : columns)
        EXPECT_EQ(display_columns(text), n) << text;
}

// Null is what std::getenv returns for an unset variable, so it must be accepted as input and
// count as a terminal that takes no line.
TEST(ProgressText, OnlyAKnownTerminalTypeTakesTheLine)
{
    EXPECT_TRUE(term_takes_status_line("xterm-256color"));
    EXPECT_TRUE(term_takes_status_line("linux"));
    EXPECT_FALSE(term_takes_status_line("dumb"));
    EXPECT_FALSE(term_takes_status_line(""));
    EXPECT_FALSE(term_takes_status_line(nullptr));
}

}  // namespace
}  // namespace tovel
