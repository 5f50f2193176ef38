#include "progress.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "unicode_tables.h"
#include "utf8.h"

namespace tovel {
namespace {

using namespace std::chrono_literals;

// A copy that ends within a second never shows a line.
constexpr auto SHOW_AFTER = 1s;
constexpr auto REDRAW_EVERY = 100ms;
// The rate follows a change of speed over a few seconds, not every piece.
constexpr double RATE_TIME_CONSTANT_SECONDS = 3.0;
// Past this, a time left says nothing; it is left out.
constexpr std::uint64_t MAX_SECONDS_LEFT = 100 * 3600 - 1;
// A name is cut down to this many columns (the ellipsis one of them)
// before any field goes.
constexpr std::size_t MIN_NAME_COLUMNS = 6;
// A terminal that cannot say its width is taken for the usual one.
constexpr std::size_t DEFAULT_COLUMNS = 80;
constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view FIELD_GAP = "  ";
constexpr std::string_view ERASE_BELOW = "\x1b[J";
constexpr std::string_view WRAP_OFF = "\x1b[?7l";
constexpr std::string_view WRAP_ON = "\x1b[?7h";

double seconds(ProgressClock::duration d) { return std::chrono::duration<double>(d).count(); }

// As the C library's wcwidth counts in a UTF-8 locale, which terminals
// follow: a spacing mark takes its column, a nonspacing one none.
std::size_t char_columns(char32_t c)
{
    if (c < 0x300)
        return 1;
    if (is_zero_width(c))
        return 0;
    return is_wide(c) ? 2 : 1;
}

// The longest start of text within limit columns, with "…" in place of
// the rest when it does not fit whole.
std::string cut_to_columns(std::string_view text, std::size_t limit)
{
    if (display_columns(text) <= limit)
        return std::string(text);
    if (limit == 0)
        return {};
    std::size_t room = limit - 1;  // the ellipsis takes one
    std::size_t used = 0;
    std::size_t end = 0;
    while (end < text.size()) {
        auto c = utf8_decode(text.substr(end), Surrogates::refuse);
        std::size_t length = c ? c->length : utf8_ill_formed_length(text.substr(end));
        std::size_t width = c ? char_columns(c->code_point) : 1;
        if (used + width > room)
            break;
        used += width;
        end += length;
    }
    return std::string(text.substr(0, end)).append(ELLIPSIS);
}

}  // namespace

bool term_takes_status_line(const char* term)
{
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

std::string format_bytes(std::uint64_t bytes)
{
    static constexpr std::array<std::string_view, 7> UNITS = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    std::size_t unit = 0;
    std::uint64_t whole = bytes;
    while (whole >= 1024) {
        whole >>= 10;
        ++unit;
    }
    std::string text = std::to_string(whole);
    if (whole < 10) {
        // The rest below one unit, in tenths: under 2^60, so ten times it
        // still fits.
        std::uint64_t rest = bytes - (whole << (10 * unit));
        text += '.';
        text += std::to_string((rest * 10) >> (10 * unit));
    }
    return text.append(" ").append(UNITS[unit]);
}

std::string format_duration(std::uint64_t seconds)
{
    auto two = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    std::uint64_t hours = seconds / 3600;
    std::uint64_t minutes = seconds / 60 % 60;
    if (hours == 0)
        return std::to_string(minutes) + ":" + two(seconds % 60);
    return std::to_string(hours) + ":" + two(minutes) + ":" + two(seconds % 60);
}

std::size_t display_columns(std::string_view text)
{
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++columns;
            ++i;
            continue;
        }
        if (auto c = utf8_decode(text.substr(i), Surrogates::refuse)) {
            columns += char_columns(c->code_point);
            i += c->length;
        } else {
            ++columns;  // shown as one replacement character
            i += utf8_ill_formed_length(text.substr(i));
        }
    }
    return columns;
}

void ProgressLine::start_copies(std::size_t count)
{
    active_ = terminal_.takes_status_line();
    if (!active_)
        return;
    shows_output_ = terminal_.shows_output();
    count_ = count;
    start_ = terminal_.now();
}

void ProgressLine::start_entry(std::size_t number, PathView name)
{
    if (!active_)
        return;
    own_bytes_ += bytes_;
    if (size_known_) {
        ++own_sized_entries_;
        own_sized_bytes_ += size_;
    }
    bytes_ = 0;
    shown_bytes_ = 0;
    size_ = 0;
    size_known_ = false;
    number_ = number;
    name_ = name;
    draw_if_due();
}

void ProgressLine::copied(std::uint64_t bytes, std::uint64_t size)
{
    if (!active_)
        return;
    // Fewer than before: the entry's copy begins again (under another name);
    // what the first attempt moved was moved all the same.
    if (bytes < bytes_)
        own_bytes_ += bytes_;
    bytes_ = bytes;
    shown_bytes_ = bytes;
    size_ = size;
    size_known_ = true;
    draw_if_due();
}

void ProgressLine::filled(std::uint64_t bytes, std::uint64_t size)
{
    if (!active_)
        return;
    shown_bytes_ = bytes;
    size_ = size;
    size_known_ = true;
    draw_if_due();
}

void ProgressLine::ahead(const AheadCounts& counts)
{
    if (active_)
        ahead_ = counts;
}

std::string ProgressLine::shown_again() const
{
    if (kind_ == TerminalKind::escapes)
        return std::string(WRAP_OFF).append("\r").append(shown_text_).append(ERASE_BELOW).append("\r").append(WRAP_ON);
    return "\r" + shown_text_ + "\r";
}

// The cursor is at the line's start: below it there is only the line,
// however many rows a terminal's rewrap made of it.
std::string ProgressLine::erase_bytes() const { return std::string("\r").append(ERASE_BELOW); }

void ProgressLine::erase()
{
    if (!shown_)
        return;
    if (kind_ == TerminalKind::console)
        terminal_.clear_below();
    else
        terminal_.write(erase_bytes());
    shown_ = false;
}

void ProgressLine::finish()
{
    erase();
    active_ = false;
}

std::string_view ProgressLine::take_away()
{
    static constexpr std::string_view ERASE = "\r\x1b[J";
    bool was_shown = shown_;
    shown_ = false;
    active_ = false;
    return was_shown && kind_ == TerminalKind::escapes ? ERASE : std::string_view();
}

void ProgressLine::update_rates(ProgressClock::time_point now)
{
    std::uint64_t total = moved();
    std::size_t files = number_ > 0 ? number_ - 1 : 0;
    if (!rates_known_) {
        // Until bytes have moved there is no rate; the first one is the
        // average since the copies began (a second at least).
        if (total > 0 || files > 0) {
            double span = seconds(now - start_);
            rate_ = static_cast<double>(total) / span;
            file_rate_ = static_cast<double>(files) / span;
            rates_known_ = true;
        }
    } else {
        // A first-order low-pass with that time constant, stepped as
        // span / (span + constant): stable for any span, and no exp (the
        // program links no maths library).
        double span = seconds(now - last_draw_);
        double step = span / (span + RATE_TIME_CONSTANT_SECONDS);
        // Never below what is already counted (a worker's count may lag).
        double recent = static_cast<double>(total - std::min(total, sampled_bytes_)) / span;
        double recent_files = static_cast<double>(files - std::min(files, sampled_files_)) / span;
        rate_ += step * (recent - rate_);
        file_rate_ += step * (recent_files - file_rate_);
    }
    sampled_bytes_ = std::max(sampled_bytes_, total);
    sampled_files_ = files;
}

std::string ProgressLine::frame(ProgressClock::time_point now)
{
    update_rates(now);
    drawn_ = true;
    last_draw_ = now;
    std::string line = text(terminal_.columns());
    std::string out;
    if (kind_ == TerminalKind::escapes) {
        // Wrapping off while the line is written, so that a column count
        // the terminal does not share is clipped, not wrapped; the cursor
        // goes back to the line's start.
        out.append(WRAP_OFF).append("\r").append(line).append(ERASE_BELOW).append("\r").append(WRAP_ON);
    } else {
        // Whatever rows a change of size made of the line go first.
        if (shown_)
            terminal_.clear_below();
        out = "\r" + line + "\r";
    }
    resize_pending_ = false;
    shown_text_ = line;
    return out;
}

void ProgressLine::draw_if_due()
{
    auto now = terminal_.now();
    if (now - start_ <= SHOW_AFTER)
        return;
    if (terminal_.size_change_noted())
        resize_pending_ = true;
    if (drawn_ && now - last_draw_ < REDRAW_EVERY)
        return;
    if (!terminal_.in_foreground()) {
        // A background job leaves the terminal alone: a write could stop
        // it (tostop), and would draw over what the foreground shows. The
        // rate goes on, for when it is back in the foreground.
        update_rates(now);
        drawn_ = true;
        last_draw_ = now;
        shown_ = false;
        return;
    }
    std::string out = frame(now);
    terminal_.draw(out);
    shown_ = true;
}

std::string ProgressLine::around(std::string_view text)
{
    if (!shown_)
        return std::string(text);
    if (!terminal_.in_foreground()) {
        shown_ = false;
        return std::string(text);
    }
    auto now = terminal_.now();
    if (terminal_.size_change_noted())
        resize_pending_ = true;
    std::string out = erase_bytes();
    out.append(text);
    out += resize_pending_ || now - last_draw_ >= REDRAW_EVERY ? frame(now) : shown_again();
    return out;
}

void ProgressLine::redraw()
{
    if (!active_ || shown_ || !drawn_)
        return;
    auto now = terminal_.now();
    if (!terminal_.in_foreground())
        return;
    if (terminal_.size_change_noted())
        resize_pending_ = true;
    terminal_.draw(resize_pending_ || now - last_draw_ >= REDRAW_EVERY ? frame(now) : shown_again());
    shown_ = true;
}

std::string ProgressLine::text(std::size_t columns) const
{
    // The last column stays free: a terminal that wraps on reaching it
    // would move the cursor to the next row.
    std::size_t budget = (columns == 0 ? DEFAULT_COLUMNS : columns) - 1;
    if (budget == 0)
        return {};

    // The name as every line shows it; Windows' lines keep a name's
    // characters as they are, so the controls are escaped here too.
    std::string name = utf8_for_terminal(path_display(name_));

    // In the order they are dropped when the row is short: the file's own
    // amount, how many files, the paste's amount, the name itself (once it
    // is down to a few columns), the time left, the rate.
    enum Field { file_field, count_field, amount_field, name_field, left_field, rate_field, FIELDS };
    std::array<std::string, FIELDS> fields;
    fields[name_field] = name;

    std::uint64_t moved_bytes = moved();
    std::size_t files_done = number_ > 0 ? number_ - 1 : 0;
    // The paste's size: the sizes learnt, and for the entries not looked
    // at yet, as many bytes each as the ones looked at hold on average.
    std::size_t own_entries = own_sized_entries_ + (size_known_ ? 1 : 0);
    std::uint64_t own_sized = own_sized_bytes_ + (size_known_ ? size_ : 0);
    std::size_t known_entries = std::max(own_entries, ahead_.entries_sized);
    std::uint64_t known_bytes = ahead_.entries_sized >= own_entries ? ahead_.bytes_sized : own_sized;
    known_entries = std::min(known_entries, count_);
    bool total_known = known_entries > 0;
    bool total_exact = known_entries == count_;
    double total = static_cast<double>(known_bytes);
    if (total_known && !total_exact)
        total += static_cast<double>(known_bytes) / static_cast<double>(known_entries) *
                 static_cast<double>(count_ - known_entries);
    auto total_bytes = static_cast<std::uint64_t>(std::max(total, static_cast<double>(moved_bytes)));

    if (count_ > 1) {
        if (size_known_)
            fields[file_field] = "(" + format_bytes(std::min(shown_bytes_, std::max(size_, shown_bytes_))) +
                                 " of " + format_bytes(std::max(size_, shown_bytes_)) + ")";
        fields[count_field] = std::to_string(files_done) + " of " + std::to_string(count_) + " files";
    }
    if (total_known)
        fields[amount_field] = format_bytes(std::min(moved_bytes, total_bytes)) + (total_exact ? " of " : " of ~") +
                               format_bytes(total_bytes);
    if (rates_known_ && rate_ >= 1) {
        fields[rate_field] = format_bytes(static_cast<std::uint64_t>(rate_ + 0.5)) + "/s";
        // The longer of two guesses: the bytes left at the byte rate, the
        // files left at the file rate (a list of small files goes by the
        // file, not by the byte).
        bool any_left = total_known && moved_bytes < total_bytes;
        double left = any_left ? static_cast<double>(total_bytes - moved_bytes) / rate_ : 0;
        if (file_rate_ > 0 && count_ > files_done + 1)
            left = std::max(left, static_cast<double>(count_ - files_done - 1) / file_rate_);
        if ((any_left || count_ > files_done + 1) && left <= static_cast<double>(MAX_SECONDS_LEFT)) {
            // Rounded up: "0:00 left" only when nothing is.
            auto whole = static_cast<std::uint64_t>(left);
            fields[left_field] = format_duration(static_cast<double>(whole) < left ? whole + 1 : whole) + " left";
        }
    }

    auto gap = [](Field f) { return f == file_field ? std::string_view(" ") : FIELD_GAP; };
    // In the order they are shown, after the name.
    constexpr std::array<Field, FIELDS - 1> SHOWN = {file_field, count_field, amount_field, rate_field, left_field};
    auto tail_columns = [&] {
        std::size_t n = 0;
        for (Field f : SHOWN)
            if (!fields[f].empty())
                n += display_columns(fields[f]) + (n == 0 && fields[name_field].empty() ? 0 : gap(f).size());
        return n;
    };
    for (int dropped = 0;; ++dropped) {
        std::size_t tail = tail_columns();
        if (!fields[name_field].empty()) {
            std::size_t wanted = std::min(display_columns(fields[name_field]), MIN_NAME_COLUMNS);
            if (tail + wanted <= budget) {
                fields[name_field] = cut_to_columns(fields[name_field], budget - tail);
                break;
            }
        } else if (tail <= budget) {
            break;
        }
        if (dropped == FIELDS)
            return {};
        fields[dropped].clear();
    }

    std::string line = fields[name_field];
    for (Field f : SHOWN) {
        if (fields[f].empty())
            continue;
        if (!line.empty())
            line.append(gap(f));
        line.append(fields[f]);
    }
    return line;
}

}  // namespace tovel
