// Character classes the debug form's quoting and the progress line's
// columns need, as range tables generated from the Unicode Character
// Database (unicode_tables.cpp).
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

namespace tovel {

struct CodePointRange {
    char32_t first;
    char32_t last;  // included
};

// The Unicode version the tables were made from, e.g. "15.0.0".
extern const std::string_view UNICODE_TABLES_VERSION;

// Sorted, disjoint, not adjacent.
std::span<const CodePointRange> grapheme_extend_ranges();
std::span<const CodePointRange> not_printable_ranges();
// Two columns on a terminal: East Asian wide and full-width characters,
// and the few others the C library counts so.
std::span<const CodePointRange> wide_ranges();
// No column of their own: nonspacing and enclosing marks, format
// characters, the Hangul jamo that join the syllable before.
std::span<const CodePointRange> zero_width_ranges();

// Whether c lies in one of the ranges.
inline bool in_ranges(std::span<const CodePointRange> ranges, char32_t c)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                  [](char32_t x, const CodePointRange& r) { return x < r.first; });
    return after != ranges.begin() && c <= std::prev(after)->last;
}

inline bool is_grapheme_extend(char32_t c) { return in_ranges(grapheme_extend_ranges(), c); }
inline bool is_not_printable(char32_t c) { return in_ranges(not_printable_ranges(), c); }
inline bool is_wide(char32_t c) { return in_ranges(wide_ranges(), c); }
inline bool is_zero_width(char32_t c) { return in_ranges(zero_width_ranges(), c); }

}  // namespace tovel
