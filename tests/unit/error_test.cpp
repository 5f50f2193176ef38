#include <gtest/gtest.h>

#include "error.h"
#include "windows/system_message.h"
#include "table_messages.h"

namespace tovel {
namespace {

// The kinds the program acts on or shows. A taken name (80 from CreateFileW
// with CREATE_NEW, 183 from the other creating calls) sends the name search
// on to the next number; the Error: line names the kind of a folder that is
// missing or barred; any code not listed, an abandoned copy's 1235 among
// them, is Uncategorized.
TEST(ErrorKind, TheCodesTheProgramActsOnOrShows)
{
    struct Case {
        std::int32_t code;
        std::string_view kind;
    };
    const Case cases[] = {
        {80, "AlreadyExists"}, {183, "AlreadyExists"},   {2, "NotFound"},       {3, "NotFound"},
        {5, "PermissionDenied"}, {1235, "Uncategorized"}, {0, "Uncategorized"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_kind_name(error_kind_for_code(c.code)), c.kind) << "code " << c.code;
}

TEST(IoError, KindComesFromTheCodeOrTheClassification)
{
    EXPECT_EQ(IoError::os(183).kind(), ErrorKind::AlreadyExists);
    EXPECT_EQ(IoError::classified(ErrorKind::InvalidData, "x").kind(), ErrorKind::InvalidData);
}

TEST(ErrorDisplay, OsErrorShowsTheSystemMessageAndTheSignedCode)
{
    EXPECT_EQ(error_display(IoError::os(2)), "The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(error_display(IoError::os(static_cast<std::int32_t>(0x80070005))),
              "General access denied error (os error -2147024891)");
}

TEST(ErrorDisplay, ClassifiedErrorShowsItsTextAlone)
{
    EXPECT_EQ(error_display(IoError::classified(ErrorKind::NotFound, "Source file does not exist: C:\\a")),
              "Source file does not exist: C:\\a");
}

TEST(ErrorDebug, OsErrorNamesCodeKindAndQuotedMessage)
{
    EXPECT_EQ(error_debug(IoError::os(5)),
              "Os { code: 5, kind: PermissionDenied, message: \"Access is denied.\" }");
    EXPECT_EQ(error_debug(IoError::os(1)),
              "Os { code: 1, kind: Uncategorized, message: \"OS Error 1 (FormatMessageW() returned "
              "error 317)\" }");
}

TEST(ErrorDebug, QuotingEscapesOnlyWhatCannotStandAsItIs)
{
    struct Case {
        std::string_view text;
        std::string_view quoted;
    };
    const Case cases[] = {
        {"plain 'single' ~", "\"plain 'single' ~\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {std::string_view("a\0b", 3), "\"a\\0b\""},
        {"line\r\nnext\tcol", "\"line\\r\\nnext\\tcol\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},        // é and ✓ stand
        {"e\xCC\x81", "\"e\\u{301}\""},                                     // combining acute
        {"\xC2\xA0|\xE2\x80\x8B|\xEF\xBB\xBF", "\"\\u{a0}|\\u{200b}|\\u{feff}\""},  // unprintable
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},                      // emoji stands
        // Grapheme extenders outside the Latin and Arabic blocks are escaped:
        // U+0981, U+0BCD, U+0EB1, U+0F71, U+102D, U+17B7, U+08D3, U+08FF,
        // U+FF9E, U+FF9F.
        {"\u093D\u0903\u0981\uFF9E", "\"\u093D\u0903\\u{981}\\u{ff9e}\""},
        {"\u0BCD\u0EB1\u0F71\u102D\u17B7",
         "\"\\u{bcd}\\u{eb1}\\u{f71}\\u{102d}\\u{17b7}\""},
        {"\u08D3\u08FF\uFF9F", "\"\\u{8d3}\\u{8ff}\\u{ff9f}\""},
        // Letters and spacing marks stand, though they sit among the marks:
        // U+093B, U+093E..U+0940, U+0949..U+094C, U+094E, U+094F.
        {"\u093B\u093E\u0940\u0949\u094C\u094E\u094F",
         "\"\u093B\u093E\u0940\u0949\u094C\u094E\u094F\""},
        // Unassigned, private use and line separators are escaped; a
        // non-ASCII letter next to them stands.
        {"\u0378|\uE000|\u2028|\u0378\u00E9", "\"\\u{378}|\\u{e000}|\\u{2028}|\\u{378}\u00E9\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(debug_quote(c.text), c.quoted);
}

TEST(SystemMessage, TrailingWhiteSpaceGoesInnerLineBreaksStay)
{
    testing::TableMessages m;
    m.system[7] = u"First line.\r\nSecond line.\u3000\u00A0 \t\r\n";
    m.system[8] = u"   ";
    EXPECT_EQ(system_message_from(m, 7), "First line.\r\nSecond line.");
    EXPECT_EQ(m.asked_flags, 0x1200u);
    EXPECT_FALSE(m.asked_ntdll);
    EXPECT_EQ(system_message_from(m, 8), "");
}

TEST(SystemMessage, Bit28IsLookedUpInNtdllWithTheBitCleared)
{
    testing::TableMessages m;
    m.ntdll[0xC0000022 & ~0x10000000u] = u"{Access Denied}\r\n";
    auto code = static_cast<std::int32_t>(0xD0000022);  // an NT status as an error code
    EXPECT_EQ(system_message_from(m, code), "{Access Denied}");
    EXPECT_EQ(m.asked_flags, 0x1A00u);
    EXPECT_TRUE(m.asked_ntdll);
    EXPECT_EQ(m.asked_code, 0xC0000022u);
}

TEST(SystemMessage, Bit28WithoutNtdllKeepsFlagsAndCode)
{
    testing::TableMessages m;
    m.ntdll_loaded = false;
    m.system[0x10000005] = u"found in the system table\r\n";
    EXPECT_EQ(system_message_from(m, 0x10000005), "found in the system table");
    EXPECT_EQ(m.asked_flags, 0x1200u);
    EXPECT_EQ(m.asked_code, 0x10000005u);
}

TEST(SystemMessage, FallbackTexts)
{
    testing::TableMessages m;
    m.missing_error = 1813;
    m.system[9] = std::u16string(u"bad ") + char16_t(0xD800) + u"unit";
    m.system[10] = std::u16string(u"trail ") + char16_t(0xDC00);
    // A missing NT text names the code that was looked up, bit 28 cleared.
    EXPECT_EQ(system_message_from(m, static_cast<std::int32_t>(0xD0000001)),
              "OS Error -1073741823 (FormatMessageW() returned error 1813)");
    EXPECT_EQ(system_message_from(m, 9), "OS Error 9 (FormatMessageW() returned invalid UTF-16)");
    EXPECT_EQ(system_message_from(m, 10), "OS Error 10 (FormatMessageW() returned invalid UTF-16)");
}

TEST(ErrorDisplay, NtCodeShowsTheCodeWithBit28Set)
{
    auto code = static_cast<std::int32_t>(0xD0000001);
    EXPECT_EQ(error_display(IoError::os(code)),
              "OS Error -1073741823 (FormatMessageW() returned error 317) (os error -805306367)");
}

}  // namespace
}  // namespace tovel
