// The checked-in tables against the Unicode Character Database they
// were generated from (Debian's unicode-data): a regenerated or hand-edited
// table cannot drift from the data.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "progress.h"
#include "unicode_tables.h"
#include "utf8.h"

namespace tovel {
namespace {

// The highest Unicode code point. The per-code-point vectors below hold one element more than this
// number, so that it is itself a valid index.
constexpr char32_t MAX_CODE_POINT = 0x10FFFF;

// Reads a whole file of the database at once. A file that cannot be opened gives an empty string
// and no error, so the tests assert that the text is not empty before they parse it.
std::string read_data(const std::string& name)
{
    std::ifstream in(std::string(TOVEL_UCD_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty fields in the middle are kept ("a;;b" gives three), but a separator at the very end adds
// none and an empty line gives no fields. A file's final line feed therefore makes no extra line.
std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);)
        fields.push_back(field);
    return fields;
}

// Takes off spaces only, no tabs; a string of nothing but spaces gives an empty one.
std::string trimmed(const std::string& s)
{
    auto first = s.find_first_not_of(' ');
    auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// Each code point's mismatch, at most a few of them, for the message.
void expect_same(std::span<const CodePointRange> table, const std::vector<bool>& data, const char* what)
{
    // Counts the mismatches reported. The loop ends at the tenth, so a table that is wrong
    // throughout does not flood the output.
    int shown = 0;
    for (char32_t c = 0; c <= MAX_CODE_POINT && shown < 10; ++c) {
        if (in_ranges(table, c) != data[c]) {
            ADD_FAILURE() << what << ": U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c)
                          << (data[c] ? " is in the data but not in the table" : " is in the table only");
            ++shown;
        }
    }
}

// Ranges must ascend with a gap of at least one code point between them: after {5, 7} the next may
// start at 9, but not at 8, which belongs in the same range.
void expect_well_formed(std::span<const CodePointRange> table)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_LE(table[i].first, table[i].last);
        if (i > 0) {
            EXPECT_GT(table[i].first, table[i - 1].last + 1) << "ranges out of order or adjacent at " << i;
        }
    }
}

TEST(UnicodeTables, MadeFromTheInstalledDataVersion)
{
    std::string properties = read_data("DerivedCoreProperties.txt");
    ASSERT_FALSE(properties.empty()) << "cannot read " << TOVEL_UCD_DIR
                                     << "/DerivedCoreProperties.txt (Debian package unicode-data)";
    // Only the file's first line is compared, which names the version of the data.
    EXPECT_EQ(properties.substr(0, properties.find('\n')),
              "# DerivedCoreProperties-" + std::string(UNICODE_TABLES_VERSION) + ".txt")
        << "run scripts/gen-unicode-tables";
}

TEST(UnicodeTables, GraphemeExtendIsTheDerivedProperty)
{
    std::string properties = read_data("DerivedCoreProperties.txt");
    ASSERT_FALSE(properties.empty()) << "cannot read DerivedCoreProperties.txt (Debian package unicode-data)";
    std::vector<bool> extend(MAX_CODE_POINT + 1, false);
    std::size_t lines = 0;
    for (const auto& raw : split(properties, '\n')) {
        // The part after '#' is a remark. A line that is all remark, or empty, leaves no fields
        // and is skipped by the size check.
        auto fields = split(raw.substr(0, raw.find('#')), ';');
        if (fields.size() < 2 || trimmed(fields[1]) != "Grapheme_Extend")
            continue;
        auto range = trimmed(fields[0]);
        // A field is either one code point or two joined by "..": "0300..036F" gives 0x300 and
        // 0x36F, while a lone "05BF" is both first and last.
        auto dots = range.find("..");
        char32_t first = std::stoul(range.substr(0, dots), nullptr, 16);
        char32_t last = dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
        for (char32_t c = first; c <= last; ++c)
            extend[c] = true;
        ++lines;
    }
    // Guards the parsing itself: had the layout changed so that few lines matched, this says so
    // before the table is compared with a nearly empty set.
    ASSERT_GT(lines, 100u);
    expect_well_formed(grapheme_extend_ranges());
    expect_same(grapheme_extend_ranges(), extend, "Grapheme_Extend");
}

TEST(UnicodeTables, NotPrintableIsControlsFormatSurrogatesPrivateUnassignedAndSeparators)
{
    std::string data = read_data("UnicodeData.txt");
    ASSERT_FALSE(data.empty()) << "cannot read UnicodeData.txt (Debian package unicode-data)";
    // UnicodeData.txt does not list unassigned code points, so each one starts as Cn and keeps
    // that unless a line says otherwise.
    std::vector<std::string> category(MAX_CODE_POINT + 1, "Cn");
    char32_t range_start = 0;
    for (const auto& line : split(data, '\n')) {
        auto fields = split(line, ';');
        ASSERT_GE(fields.size(), 3u) << line;
        char32_t code = std::stoul(fields[0], nullptr, 16);
        // Large blocks are given as two lines, a First and a Last, with nothing listed between.
        // The First line only notes where the block starts; the Last line then fills everything
        // from there to its own code.
        if (fields[1].ends_with(", First>")) {
            range_start = code;
            continue;
        }
        char32_t first = fields[1].ends_with(", Last>") ? range_start : code;
        for (char32_t c = first; c <= code; ++c)
            category[c] = fields[2];
    }
    std::vector<bool> not_printable(MAX_CODE_POINT + 1, false);
    for (char32_t c = 0; c <= MAX_CODE_POINT; ++c) {
        const auto& gc = category[c];
        // The ordinary space is a Zs like the other space separators, but it counts as printable,
        // so it is taken out by hand.
        not_printable[c] = c != 0x20 && (gc == "Cc" || gc == "Cf" || gc == "Cs" || gc == "Co" || gc == "Cn" ||
                                         gc == "Zl" || gc == "Zp" || gc == "Zs");
    }
    expect_well_formed(not_printable_ranges());
    expect_same(not_printable_ranges(), not_printable, "not printable");
}

// Two columns: W and F; the code points the file does not list are W in
// the blocks its header names, else N.
TEST(UnicodeTables, WideIsEastAsianWidthWideAndFullwidth)
{
    std::string data = read_data("EastAsianWidth.txt");
    ASSERT_FALSE(data.empty()) << "cannot read EastAsianWidth.txt (Debian package unicode-data)";
    std::vector<bool> wide(MAX_CODE_POINT + 1, false);
    // Kept apart from the widths because a code point listed as narrow must stay narrow, while an
    // unlisted one may get its block's default below.
    std::vector<bool> listed(MAX_CODE_POINT + 1, false);
    std::size_t lines = 0;
    for (const auto& raw : split(data, '\n')) {
        auto fields = split(raw.substr(0, raw.find('#')), ';');
        if (fields.size() < 2)
            continue;
        auto range = trimmed(fields[0]);
        auto width = trimmed(fields[1]);
        auto dots = range.find("..");
        char32_t first = std::stoul(range.substr(0, dots), nullptr, 16);
        char32_t last = dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
        for (char32_t c = first; c <= last; ++c) {
            listed[c] = true;
            wide[c] = width == "W" || width == "F";
        }
        ++lines;
    }
    ASSERT_GT(lines, 1000u);
    // These defaults fill gaps only: a code point the file lists keeps the width given there, even
    // inside one of these blocks.
    const CodePointRange wide_by_default[] = {
        {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    for (const auto& block : wide_by_default)
        for (char32_t c = block.first; c <= block.last; ++c)
            if (!listed[c])
                wide[c] = true;
    // Unlike the block defaults, this range and the next are set wide whatever the file lists, so
    // they must come after the parsing, which would otherwise overwrite them.
    for (char32_t c = 0x3248; c <= 0x324F; ++c)
        wide[c] = true;
    for (char32_t c = 0x4DC0; c <= 0x4DFF; ++c)
        wide[c] = true;
    expect_well_formed(wide_ranges());
    expect_same(wide_ranges(), wide, "wide");
    // A few by hand: CJK, Hangul, full-width A, an emoji; Latin a, the
    // half-width katakana A.
    for (char32_t c : {U'\u4E2D', U'\uAC00', U'\uFF21', U'\U0001F600'})
        EXPECT_TRUE(is_wide(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : {U'a', U'\uFF71'})
        EXPECT_FALSE(is_wide(c)) << std::hex << static_cast<std::uint32_t>(c);
}

// A terminal gives a character as many columns as the C library's wcwidth
// says in a UTF-8 locale: the progress line counts the same for every
// character that both know (the C library may know an older Unicode, and
// says -1 for what it does not know).
TEST(UnicodeTables, ColumnsAreTheCLibrarysInAUtf8Locale)
{
    // wcwidth answers according to the LC_CTYPE locale, so this must come before the loop. Without
    // C.UTF-8 on the system the test fails here.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    expect_well_formed(zero_width_ranges());
    std::size_t compared = 0;
    int shown = 0;
    for (char32_t c = 0xA0; c <= MAX_CODE_POINT && shown < 10; ++c) {
        // Surrogates are no characters of their own and have no valid UTF-8 form, so there is no
        // text to measure.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        int expected = ::wcwidth(static_cast<wchar_t>(c));
        // This has to come before the cast to an unsigned type below, where -1 would turn into a
        // huge number of columns.
        if (expected < 0)
            continue;
        std::string text;
        utf8_append(text, c);
        std::size_t columns = display_columns(text);
        ++compared;
        if (columns != static_cast<std::size_t>(expected)) {
            ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c) << ": "
                          << columns << " columns, the C library says " << expected;
            ++shown;
        }
    }
    // The locale belongs to the whole process, so it is put back to "C", the one a program starts
    // in, for the tests that run after this one.
    std::setlocale(LC_CTYPE, "C");
    // A floor on the comparisons made: a C library that answered -1 for nearly everything would
    // otherwise let the loop pass with little checked.
    EXPECT_GT(compared, 250000u);
    // The ones terminals were seen to draw otherwise than a first guess:
    // spacing vowel signs (Mc), a hexagram, a Hangul medial vowel.
    const std::pair<char32_t, std::size_t> cases[] = {
        {0x093E, 1}, {0x09BE, 1}, {0x0BBE, 1}, {0x0D3E, 1}, {0x4DC0, 2}, {0x1161, 0},
    };
    // Compared with fixed numbers rather than with wcwidth, so these are checked even where the C
    // library does not know the character.
    for (const auto& [c, n] : cases) {
        std::string text;
        utf8_append(text, c);
        EXPECT_EQ(display_columns(text), n) << std::hex << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace tovel
