// The status line of a long copy on a terminal: one line on standard error
// that shows how far the whole paste is (files done of all, bytes done of
// all, the rate, the time left) and the file being copied with its own
// bytes. It shows only once the copies have run for a second, is drawn at
// most 10 times a second, stays below the report lines as they come, and
// goes at the end, so that the terminal finally shows the report lines
// alone. It never wraps: its text is cut to the terminal's width as the C
// library counts columns, and drawn with wrapping off.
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
    // once a run, as the copies begin, and the only question asked of a
    // standard error that takes none.
    virtual bool takes_status_line() = 0;
    // Whether standard output shows on that same terminal; asked once,
    // after takes_status_line said yes.
    virtual bool shows_output() = 0;
    virtual ProgressClock::time_point now() = 0;
    // Its width in columns, 0 when it cannot be told; asked at each draw.
    virtual std::size_t columns() = 0;
    // Whether a change of the terminal's size has been noted since the last
    // time this was asked (a signal, or what columns() last saw). Cheap:
    // asked at every call.
    virtual bool size_change_noted() = 0;
    // Whether the process may draw now: in the terminal's foreground, where
    // a write never stops it. Asked at most once a draw.
    virtual bool in_foreground() = 0;
    // Writes to standard error; a failure is of no consequence here (the
    // next report line meets it).
    virtual void write(std::string_view bytes) = 0;
    // Writes a draw, which the terminal must clip at its last column rather
    // than wrap: by default as write (the bytes turn wrapping off
    // themselves), on a console by its mode.
    virtual void draw(std::string_view bytes) { write(bytes); }
    // A console's erase of every row from the cursor's to the last (which
    // a change of size may have filled with the line's rewrapped rest),
    // the cursor staying where it is.
    virtual void clear_below() {}
};

// How the terminal is told what to show.
enum class TerminalKind {
    escapes,  // acts on VT escapes: every terminal whose type is known
    console,  // acts on none: text and carriage returns, and clear_below
};

// Bytes other threads of the run have moved, and the sizes they have
// learnt: the entries looked at (done, current or ahead), and the bytes
// they hold.
struct AheadCounts {
    std::uint64_t bytes_copied = 0;
    std::size_t entries_sized = 0;
    std::uint64_t bytes_sized = 0;
};

// The status line of a whole paste. Once shown it stays on the terminal's
// last row: the cursor stays at its start, every report line is written
// above it as erase, the line, the status line again, and it goes for good
// when the copies end.
class ProgressLine {
public:
    ProgressLine(StatusTerminal& terminal, TerminalKind kind) : terminal_(terminal), kind_(kind) {}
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
    // So many bytes of the current file's size are copied by this thread.
    // Called often: it reads the clock, and draws only when a draw is due.
    void copied(std::uint64_t bytes, std::uint64_t size);
    // So many bytes of the current file's size are copied by another
    // thread, which counts them in its AheadCounts: shown, not counted.
    void filled(std::uint64_t bytes, std::uint64_t size);
    // What the other threads have done so far in all.
    void ahead(const AheadCounts& counts);

    // Whether the line is drawn at all in this run (known once the copies
    // have begun): the calls that tell it the run's progress do nothing
    // otherwise.
    [[nodiscard]] bool active() const { return active_; }
    // Whether the line is on the terminal now.
    [[nodiscard]] bool shown() const { return shown_; }
    // Whether standard output shows on the line's terminal (known once the
    // copies have begun).
    [[nodiscard]] bool shows_output() const { return shows_output_; }
    // A terminal that acts on escapes: the bytes that write text (whole
    // report lines) above a shown line, in one write to either stream:
    // erase, text, the line again. The text alone when none is shown, or
    // when the process is no longer in the foreground.
    [[nodiscard]] std::string around(std::string_view text);
    // Takes a shown line away, leaving the cursor at the start of its row;
    // nothing when none is shown.
    void erase();
    // After erase and a report line: the line again, as last drawn unless
    // a draw is due.
    void redraw();
    // The copies are over, or a stop or an error ends the run: the line
    // goes, and nothing draws it again.
    void finish();
    // finish for a process that ends at once: the bytes that take a shown
    // line away, made without an allocation (none on a console, whose
    // blanks would need one), for the caller to write.
    [[nodiscard]] std::string_view take_away();

    // The line as the next draw would show it on a row of so many columns
    // (0: not known), without the bytes that draw and erase it; empty when
    // nothing fits.
    [[nodiscard]] std::string text(std::size_t columns) const;

private:
    void draw_if_due();
    // A new text for the terminal as it is now; the bytes that show it.
    std::string frame(ProgressClock::time_point now);
    // The last text again, on a row that an erase left blank.
    std::string shown_again() const;
    std::string erase_bytes() const;
    void update_rates(ProgressClock::time_point now);
    [[nodiscard]] std::uint64_t moved() const { return own_bytes_ + bytes_ + ahead_.bytes_copied; }

    StatusTerminal& terminal_;
    TerminalKind kind_;
    bool active_ = false;
    bool shows_output_ = false;
    std::size_t count_ = 0;
    std::size_t number_ = 0;
    PathView name_;
    // The current file, as this thread or another copies it.
    std::uint64_t bytes_ = 0;   // by this thread
    std::uint64_t shown_bytes_ = 0;
    std::uint64_t size_ = 0;
    bool size_known_ = false;
    // This thread's bytes of the files (and attempts) before this one.
    std::uint64_t own_bytes_ = 0;
    // The entries before this one whose size this thread learnt, and their bytes.
    std::size_t own_sized_entries_ = 0;
    std::uint64_t own_sized_bytes_ = 0;
    AheadCounts ahead_;
    ProgressClock::time_point start_{};
    bool drawn_ = false;  // any draw yet this run
    ProgressClock::time_point last_draw_{};
    std::uint64_t sampled_bytes_ = 0;  // moved() at the last draw
    std::size_t sampled_files_ = 0;    // files done at the last draw
    bool rates_known_ = false;
    double rate_ = 0;       // bytes a second, smoothed
    double file_rate_ = 0;  // files a second, smoothed
    bool resize_pending_ = false;
    bool shown_ = false;
    std::string shown_text_;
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
