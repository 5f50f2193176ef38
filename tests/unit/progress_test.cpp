/*
 * Drives the progress line of a copy against a terminal held in memory, whose clock moves when a
 * test moves it, so timing is exact and nothing sleeps. A test starts the copies, starts an entry,
 * advances the clock and reports the bytes copied; the line then decides whether to draw, and the
 * terminal records what was written and when. That order matters, because rates and the
 * first-second silence are measured on this clock. The closing tests check the formatting of
 * sizes, times and widths without a terminal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "progress.h"

namespace tovel {
namespace {

using namespace std::chrono_literals;

// Held in 64 bits so that products such as 4 * GiB do not overflow an int.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// A terminal in memory with a clock the test moves.
class FakeTerminal final : public StatusTerminal {
public:
    bool takes = true;
    // Wide enough for the full text; the tests of cutting set their own.
    std::size_t width = 200;
    ProgressClock::time_point clock{};
    // One entry per write call, so a test can count draws as well as read them. The entry at the
    // same index in written_at is its time.
    std::vector<std::string> writes;
    std::vector<ProgressClock::duration> written_at;  // since the start of the clock
    int asked = 0;  // every call of any kind

    bool takes_status_line() override
    {
        ++asked;
        return takes;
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
    // Copies the bytes, since the view need not outlive the call.
    void write(std::string_view bytes) override
    {
        ++asked;
        writes.emplace_back(bytes);
        written_at.push_back(clock.time_since_epoch());
    }
    std::string all() const
    {
        std::string s;
        for (const auto& w : writes)
            s += w;
        return s;
    }
};

// One file of a list, `bytes` of `size` copied after `elapsed` since the
// copies began (the file's copy started with them).
void copy_so_far(ProgressLine& line, FakeTerminal& terminal, std::size_t count, std::size_t number,
                 PathView name, std::uint64_t bytes, std::uint64_t size, ProgressClock::duration elapsed)
{
    // The clock moves between the start and the single report, so the rate is bytes / elapsed and
    // there is at most one draw. An elapsed time of one second or less would draw nothing.
    line.start_copies(count);
    line.start_entry(number, name);
    terminal.clock += elapsed;
    line.copied(bytes, size);
}

// The pieces come ten times as often as the line may be drawn. The first draw falls on the tick at
// 1.01 s and the others follow 100 ms apart up to 2.91 s, which makes 20.
TEST(ProgressLine, NothingInTheFirstSecondThenAtMostTenDrawsASecond)
{
    FakeTerminal terminal;
    ProgressLine line(terminal, EraseBy::escape);
    line.start_copies(1);
    line.start_entry(1, "big.iso");
    // A piece every 10 ms for 3 s.
    for (int tick = 1; tick <= 300; ++tick) {
        terminal.clock += 10ms;
        line.copied(static_cast<std::uint64_t>(tick) * 10 * MiB, 3 * GiB);
    }
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(terminal.writes.empty());
    EXPECT_GT(terminal.written_at.front(), ProgressClock::duration(1s));
    EXPECT_LE(terminal.written_at.front(), ProgressClock::duration(1s + 10ms));
    for (std::size_t i = 1; i < terminal.written_at.size(); ++i)
        EXPECT_GE(terminal.written_at[i] - terminal.written_at[i - 1], ProgressClock::duration(100ms)) << i;
    // Redrawn all the same: 2 s at 10 a second.
    EXPECT_EQ(terminal.writes.size(), 20u);
    // A carriage return in front and an erase to the end of the row behind, with no line feed,
    // keep the redraws on one row.
    for (const auto& w : terminal.writes) {
        EXPECT_TRUE(w.starts_with("\r")) << w;
        EXPECT_TRUE(w.ends_with("\x1b[K")) << w;
        EXPECT_EQ(w.find('\n'), std::string::npos) << w;
    }
    // The last draw is at 2.91 s with 2910 MiB done, 2.84 GiB cut to 2.8. The 162 MiB left take
    // 0.16 s, shown as 0:01: the time left is rounded up.
    EXPECT_EQ(terminal.writes.back(), "\rbig.iso  2.8 GiB of 3.0 GiB  1000 MiB/s  0:01 left\x1b[K");
}

TEST(ProgressLine, AnEraseTakesAwayWhatIsShownAndNothingElse)
{
    // With escapes the terminal clears the row itself; with spaces the line must remember how many
    // columns it has drawn and blank them.
    for (EraseBy by : {EraseBy::escape, EraseBy::spaces}) {
        SCOPED_TRACE(by == EraseBy::escape ? "escape" : "spaces");
        FakeTerminal terminal;
        ProgressLine line(terminal, by);
        line.start_copies(2);
        line.erase();  // nothing shown yet
        line.start_entry(1, "a.bin");
        terminal.clock += 2s;
        line.copied(4 * MiB, 8 * MiB);  // "a.bin  4.0 MiB of 8.0 MiB  2.0 MiB/s  0:02 left  file 1 of 2"
        terminal.clock += 1s;
        line.copied(8 * MiB, 8 * MiB);  // no time left now: 10 columns fewer
        line.erase();
        line.erase();
        const std::string first = "a.bin  4.0 MiB of 8.0 MiB  2.0 MiB/s  0:02 left  file 1 of 2";
        // Without "0:02 left" and its two spaces the text is 9 + 2 = 11 columns shorter, hence the
        // 11 blanks below. The rate is smoothed: the last second ran at 4 MiB/s, but 2.0 rises
        // just to 2.5.
        const std::string second = "a.bin  8.0 MiB of 8.0 MiB  2.5 MiB/s  file 1 of 2";
        if (by == EraseBy::escape) {
            // Five calls after the copies start, yet three writes: an erase with nothing on the
            // row writes nothing, both before the first draw and after the first erase.
            EXPECT_EQ(terminal.writes,
                      (std::vector<std::string>{"\r" + first + "\x1b[K", "\r" + second + "\x1b[K", "\r\x1b[K"}));
        } else {
            // Blanks over the rest of the longer line, then over all of it.
            EXPECT_EQ(terminal.writes,
                      (std::vector<std::string>{"\r" + first, "\r" + second + std::string(11, ' '),
                                                "\r" + std::string(second.size(), ' ') + "\r"}));
        }
    }
}

// The refusal is remembered across entries, so a run of many small files does not pay for a
// terminal query or a clock reading per file.
TEST(ProgressLine, StandardErrorThatTakesNoLineIsAskedOnceARun)
{
    FakeTerminal terminal;
    terminal.takes = false;
    ProgressLine line(terminal, EraseBy::escape);
    line.start_copies(1000);
    for (std::size_t n = 1; n <= 1000; ++n) {
        line.start_entry(n, "f.txt");
        line.copied(4096, 4096);
        line.erase();
    }
    EXPECT_EQ(terminal.asked, 1);
    EXPECT_TRUE(terminal.writes.empty());
}

TEST(ProgressLine, FieldsAndTheNameCutToTheRow)
{
    // The fields of the 10-file row take 20 + 11 + 11 + 14 = 56 columns. In a row of 80, one
    // column stays free, so 79 - 56 = 23 remain for the name: 22 characters and the ellipsis. At
    // 40 columns just the sizes stay, and 39 - 20 = 19 go to the name.
    const PathView long_name = "a-very-long-file-name-for-the-line.iso";  // 38 columns
    struct Case {
        const char* what;
        std::size_t columns;
        std::size_t count, number;
        PathView name;
        std::uint64_t bytes, size;
        // At least 2 s in each row, past the first second in which nothing is drawn.
        ProgressClock::duration elapsed;
        std::string expected;
    };
    // Worked through for the first row: 1240 MiB in 4 s is 310 MiB/s, and the 2856 MiB left need
    // 9.2 s, shown as 0:10. In the hours row 8190 MiB at 1 MiB/s are 8190 s, or 2:16:30. A file
    // that outgrows its stated size has the total raised to the bytes copied.
    const Case cases[] = {
        {"all fields", 200, 10, 3, "big.iso", 1240 * MiB, 4 * GiB, 4s,
         "big.iso  1.2 GiB of 4.0 GiB  310 MiB/s  0:10 left  file 3 of 10"},
        {"a list of one names no file number", 200, 1, 1, "big.iso", 1240 * MiB, 4 * GiB, 4s,
         "big.iso  1.2 GiB of 4.0 GiB  310 MiB/s  0:10 left"},
        {"no rate before bytes have moved", 200, 10, 3, "big.iso", 0, 4 * GiB, 2s,
         "big.iso  0 B of 4.0 GiB  file 3 of 10"},
        {"a time left of 100 hours or more is left out", 200, 1, 1, "big.iso", 10 * 1024, GiB * 1024, 10s,
         "big.iso  10 KiB of 1.0 TiB  1.0 KiB/s"},
        {"hours", 200, 1, 1, "big.iso", 2 * MiB, 8 * GiB, 2s, "big.iso  2.0 MiB of 8.0 GiB  1.0 MiB/s  2:16:30 left"},
        {"a file longer than it said", 200, 1, 1, "sysfs", 8192, 4096, 2s, "sysfs  8.0 KiB of 8.0 KiB  4.0 KiB/s"},
        {"the name cut, every field kept", 80, 10, 3, long_name, 1240 * MiB, 4 * GiB, 4s,
         "a-very-long-file-name-\u2026  1.2 GiB of 4.0 GiB  310 MiB/s  0:10 left  file 3 of 10"},
        {"the rate, the file number and the time left go first", 40, 10, 3, long_name, 1240 * MiB, 4 * GiB, 4s,
         "a-very-long-file-n\u2026  1.2 GiB of 4.0 GiB"},
        {"then the name alone", 10, 10, 3, long_name, 1240 * MiB, 4 * GiB, 4s, "a-very-l\u2026"},
        {"a width that cannot be told counts as 80", 0, 10, 3, long_name, 1240 * MiB, 4 * GiB, 4s,
         "a-very-long-file-name-\u2026  1.2 GiB of 4.0 GiB  310 MiB/s  0:10 left  file 3 of 10"},
        {"one column shows nothing", 1, 1, 1, "a", 1, 2, 2s, ""},
        // Wide characters are never split: 7 columns hold 3 and the ellipsis.
        {"wide characters", 9, 1, 1, "\u4E2D\u6587\u540D\u5B57\u7684\u6587\u4EF6", 0, 0, 2s,
         "\u4E2D\u6587\u540D\u2026"},
        {"marks stay on their letter", 6, 1, 1, "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 0, 0, 2s,
         "e\u0301e\u0301e\u0301e\u0301\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTerminal terminal;
        // The draw asks the terminal for its width, so it must match the width passed to text()
        // below for the two to agree.
        terminal.width = c.columns;
        ProgressLine line(terminal, EraseBy::escape);
        copy_so_far(line, terminal, c.count, c.number, c.name, c.bytes, c.size, c.elapsed);
        std::string shown = line.text(c.columns);
        EXPECT_EQ(shown, c.expected);
        // Zero stands for an unknown width and is laid out as 80, so it cannot serve as a bound.
        // The width is counted in columns because the ellipsis alone is three bytes.
        if (c.columns > 0) {
            EXPECT_LT(display_columns(shown), c.columns);
        }
        // What was drawn is that text.
        if (!shown.empty()) {
            // Fatal, so that the index below is valid.
            ASSERT_EQ(terminal.writes.size(), 1u);
            EXPECT_EQ(terminal.writes[0], "\r" + shown + "\x1b[K");
        }
    }
}

TEST(ProgressLine, ANameIsShownNeverObeyed)
{
    FakeTerminal terminal;
    ProgressLine line(terminal, EraseBy::escape);
    copy_so_far(line, terminal, 1, 1, "x\x1b]0;PWNED\a\x1b[2J\nnext\r\u202Eevil", MiB, 2 * MiB, 2s);
    line.erase();
    ASSERT_EQ(terminal.writes.size(), 2u);
    EXPECT_EQ(terminal.writes[0],
              "\rx\\u{1b}]0;PWNED\\u{7}\\u{1b}[2J\\u{a}next\\u{d}\\u{202e}evil  1.0 MiB of 2.0 MiB  512 KiB/s  0:02 "
              "left\x1b[K");
    // The line's own carriage returns and erases alone: no line feed ever.
    std::string all = terminal.all();
    // Searched over the joined writes, so the erase is covered too.
    EXPECT_EQ(all.find('\n'), std::string::npos);
    EXPECT_EQ(all.find('\a'), std::string::npos);
}

// A change of speed shows over seconds, not at the next piece; and a copy
// that begins again (under another name) does not make the rate jump.
TEST(ProgressLine, TheRateIsSmoothed)
{
    FakeTerminal terminal;
    ProgressLine line(terminal, EraseBy::escape);
    line.start_copies(2);
    line.start_entry(1, "a.bin");
    std::uint64_t bytes = 0;
    // Reports one piece per 100 ms, so 10 MiB a piece is 100 MiB/s. The count is captured by
    // reference and carries on from one call to the next. The 100 GiB total is far beyond what is
    // copied, so the entry does not finish.
    auto run = [&](std::uint64_t per_100ms, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            terminal.clock += 100ms;
            bytes += per_100ms;
            line.copied(bytes, 100 * GiB);
        }
    };
    // Takes the field that ends at "/s". Fields are set apart by two spaces and a size holds a
    // single one, so the last double space before "/s" is where the rate starts. The name must not
    // contain "/s" itself.
    auto rate_shown = [&] {
        std::string text = line.text(200);
        auto end = text.find("/s");
        auto start = text.rfind("  ", end) + 2;
        return text.substr(start, end - start);
    };
    run(10 * MiB, 50);  // 100 MiB/s for 5 s
    EXPECT_EQ(rate_shown(), "100 MiB");
    // One slow piece barely counts. The expected figures fit an exponential average with a time
    // constant of 3 s: 10 + 90 * e^(-0.1/3) = 97.05, and after 10 s at the new speed 10 + 90 *
    // e^(-10/3) = 13.2.
    run(MiB, 1);  // 10 MiB/s from here on
    EXPECT_EQ(rate_shown(), "97 MiB");
    run(MiB, 99);
    EXPECT_EQ(rate_shown(), "13 MiB");

    // The same entry's copy begins again from 0 at the same speed.
    bytes = 0;
    // The count falls from 600 MiB to 1 MiB, where a plain unsigned difference would wrap to a
    // huge rate. Taken as one more piece at 10 MiB/s it moves the average from 13.2 to 13.1.
    run(MiB, 1);
    EXPECT_EQ(rate_shown(), "13 MiB");
}

TEST(ProgressText, SizesTimesAndColumns)
{
    // One decimal is shown below 10 of a unit and none from 10 on, cut and not rounded, so the
    // largest value reads 15 EiB though it is one byte short of 16.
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

    // Minutes get two digits once there are hours in front. 359999 s is one second short of 100
    // hours, the longest time left that the progress line shows.
    const std::pair<std::uint64_t, const char*> times[] = {
        {0, "0:00"}, {9, "0:09"}, {60, "1:00"}, {3599, "59:59"}, {3600, "1:00:00"}, {359999, "99:59:59"},
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(format_duration(seconds), text) << seconds;

    // Counts terminal cells, not bytes or code points. In the jamo row the leading consonant takes
    // both columns, and the vowel and final consonant join it and add none.
    const std::pair<const char*, std::size_t> columns[] = {
        {"", 0},
        {"report.pdf", 10},
        {"\u4E2D\u6587", 4},               // CJK: two each
        {"\uFF71", 1},                     // half-width katakana
        {"\U0001F600", 2},                 // an emoji
        {"e\u0301", 1},                    // a combining accent
        {"\u1100\u1161\u11A8", 2},         // a Hangul syllable in jamo
        {"a\u200Db", 2},                   // zero-width joiner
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
