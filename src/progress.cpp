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
// When the fields leave the name fewer columns than this, fields go first.
constexpr std::size_t MIN_NAME_COLUMNS = 12;
// A terminal that cannot say its width is taken for the usual one.
constexpr std::size_t DEFAULT_COLUMNS = 80;
constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view FIELD_GAP = "  ";
constexpr std::string_view ERASE_TO_END = "\x1b[K";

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
    count_ = count;
    start_ = terminal_.now();
}

void ProgressLine::start_entry(std::size_t number, PathView name)
{
    if (!active_)
        return;
    earlier_bytes_ += bytes_;
    bytes_ = 0;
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
        earlier_bytes_ += bytes_;
    bytes_ = bytes;
    size_ = size;
    size_known_ = true;
    draw_if_due();
}

void ProgressLine::erase()
{
    if (!shown_)
        return;
    if (erase_by_ == EraseBy::escape)
        terminal_.write(std::string("\r").append(ERASE_TO_END));
    else
        terminal_.write("\r" + std::string(shown_columns_, ' ') + "\r");
    shown_ = false;
}

void ProgressLine::update_rate(ProgressClock::time_point now)
{
    std::uint64_t total = earlier_bytes_ + bytes_;
    if (!rate_known_) {
        // Until bytes have moved there is no rate; the first one is the
        // average since the copies began (a second at least).
        if (total > 0) {
            rate_ = static_cast<double>(total) / seconds(now - start_);
            rate_known_ = true;
        }
    } else {
        // A first-order low-pass with that time constant, stepped as
        // span / (span + constant): stable for any span, and no exp (the
        // program links no maths library).
        double span = seconds(now - last_draw_);
        double recent = static_cast<double>(total - sampled_bytes_) / span;
        rate_ += span / (span + RATE_TIME_CONSTANT_SECONDS) * (recent - rate_);
    }
    sampled_bytes_ = total;
}

void ProgressLine::draw_if_due()
{
    auto now = terminal_.now();
    if (now - start_ <= SHOW_AFTER)
        return;
    if (drawn_ && now - last_draw_ < REDRAW_EVERY)
        return;
    update_rate(now);
    drawn_ = true;
    last_draw_ = now;

    std::string line = text(terminal_.columns());
    if (line.empty()) {
        erase();
        return;
    }
    std::size_t line_columns = display_columns(line);
    std::string out = "\r" + line;
    if (erase_by_ == EraseBy::escape)
        out += ERASE_TO_END;
    else if (shown_ && shown_columns_ > line_columns)
        out.append(shown_columns_ - line_columns, ' ');
    terminal_.write(out);
    shown_ = true;
    shown_columns_ = line_columns;
}

std::string ProgressLine::text(std::size_t columns) const
{
    // The last column stays free: a terminal that wraps on reaching it
    // would move the cursor to the next row, out of the erase's reach.
    std::size_t budget = (columns == 0 ? DEFAULT_COLUMNS : columns) - 1;
    if (budget == 0)
        return {};

    // The name as every line shows it; Windows' lines keep a name's
    // characters as they are, so the controls are escaped here too.
    std::string name = utf8_for_terminal(path_display(name_));

    enum Field { amount_field, rate_field, left_field, file_field, FIELDS };
    std::array<std::string, FIELDS> fields;
    if (size_known_)
        fields[amount_field] = format_bytes(bytes_) + " of " + format_bytes(std::max(size_, bytes_));
    if (rate_known_ && rate_ >= 1) {
        fields[rate_field] = format_bytes(static_cast<std::uint64_t>(rate_ + 0.5)) + "/s";
        if (size_known_ && bytes_ < size_) {
            // Rounded up: "0:00 left" only when nothing is.
            double left = static_cast<double>(size_ - bytes_) / rate_;
            if (left <= static_cast<double>(MAX_SECONDS_LEFT)) {
                auto whole = static_cast<std::uint64_t>(left);
                fields[left_field] = format_duration(static_cast<double>(whole) < left ? whole + 1 : whole) + " left";
            }
        }
    }
    if (count_ > 1)
        fields[file_field] = "file " + std::to_string(number_) + " of " + std::to_string(count_);

    auto tail_columns = [&] {
        std::size_t n = 0;
        for (const auto& f : fields)
            if (!f.empty())
                n += FIELD_GAP.size() + display_columns(f);
        return n;
    };
    // What goes first when the row is short: the rate, then which file,
    // then the time left, then the amount; the name stays.
    constexpr std::array<Field, FIELDS> DROP_ORDER = {rate_field, file_field, left_field, amount_field};
    std::size_t dropped = 0;
    while (display_columns(name) + tail_columns() > budget) {
        std::size_t tail = tail_columns();
        if (tail == 0 || (budget >= tail && budget - tail >= MIN_NAME_COLUMNS)) {
            name = cut_to_columns(name, budget - std::min(budget, tail));
            break;
        }
        fields[DROP_ORDER[dropped++]].clear();
    }

    std::string line = name;
    for (const auto& f : fields)
        if (!f.empty())
            line.append(FIELD_GAP).append(f);
    return line;
}

}  // namespace tovel
