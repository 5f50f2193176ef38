// The status line of a long copy on a terminal: one line on standard error
// that shows the file being copied, how much of it is done, the rate, the
// time left and, for a list, which file of how many. It shows only once
// the copies have run for a second, is redrawn at most 10 times a second,
// and is erased before every report line and at the end, so that the
// terminal finally shows the report lines alone.
//
// Single-threaded: every call comes from the thread that places the files
// and writes the report lines (Windows' progress routine runs on it too).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "path.h"

namespace tovel {

using ProgressClock = std::chrono::steady_clock;

// What the line needs of the terminal on standard error.
class StatusTerminal {
public:
    virtual ~StatusTerminal() = default;
    // Whether standard error is a terminal that shows a status line; asked
    // once a run, as the copies begin.
    virtual bool takes_status_line() = 0;
    virtual ProgressClock::time_point now() = 0;
    // Its width in columns, 0 when it cannot be told; asked at each draw.
    virtual std::size_t columns() = 0;
    // Writes to standard error; a failure is of no consequence here (the
    // next report line meets it).
    virtual void write(std::string_view bytes) = 0;
};

// How a shown line is taken away again.
enum class EraseBy {
    escape,  // "\x1b[K", which every terminal but a dumb one takes
    spaces,  // blanks over what was shown: for a console that acts on no escapes
};

class ProgressLine {
public:
    ProgressLine(StatusTerminal& terminal, EraseBy erase_by) : terminal_(terminal), erase_by_(erase_by) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The copies of count entries begin; the second before a line shows
    // counts from here. Where standard error takes no line, this is the
    // only call that asks the terminal anything, and every later one
    // returns at once.
    void start_copies(std::size_t count);
    // Entry number (from 1) is placed next; name is its file name, as the
    // list holds it, and must outlive the entry.
    void start_entry(std::size_t number, PathView name);
    // So many bytes of the current file's size are copied. Called often:
    // it reads the clock, and draws only when a draw is due.
    void copied(std::uint64_t bytes, std::uint64_t size);
    // Takes a shown line away, leaving the cursor at the start of its row;
    // nothing when none is shown.
    void erase();

    // The line as the next draw would show it on a row of so many columns
    // (0: not known), without the bytes that draw and erase it; empty when
    // nothing fits.
    [[nodiscard]] std::string text(std::size_t columns) const;

private:
    void draw_if_due();
    void update_rate(ProgressClock::time_point now);

    StatusTerminal& terminal_;
    EraseBy erase_by_;
    bool active_ = false;
    std::size_t count_ = 0;
    std::size_t number_ = 0;
    PathView name_;
    std::uint64_t bytes_ = 0;
    std::uint64_t size_ = 0;
    bool size_known_ = false;  // the copy of this entry has said its size
    std::uint64_t earlier_bytes_ = 0;  // of the files (and attempts) before this one
    ProgressClock::time_point start_{};
    bool drawn_ = false;  // any draw yet this run
    ProgressClock::time_point last_draw_{};
    std::uint64_t sampled_bytes_ = 0;  // earlier_bytes_ + bytes_ at the last draw
    bool rate_known_ = false;
    double rate_ = 0;  // bytes a second, smoothed
    bool shown_ = false;
    std::size_t shown_columns_ = 0;
};

// Standard error takes the line where the terminal's type is known to act
// on the escapes (TERM set, not empty and not "dumb").
[[nodiscard]] bool term_takes_status_line(const char* term);

// "0 B" to "1023 B", then binary units, rounded down: "1.5 KiB", "9.9 MiB",
// "10 MiB", "1023 GiB".
[[nodiscard]] std::string format_bytes(std::uint64_t bytes);
// "0:09", "59:59", "1:00:00".
[[nodiscard]] std::string format_duration(std::uint64_t seconds);
// The columns a terminal gives text (valid UTF-8 without controls): 2 for a
// wide or full-width character, 0 for a combining mark or a zero-width
// character, 1 for any other.
[[nodiscard]] std::size_t display_columns(std::string_view text);

}  // namespace tovel
