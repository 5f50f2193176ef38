#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "path.h"

namespace tovel {
namespace {

constexpr std::optional<std::string_view> NONE = std::nullopt;

TEST(PosixPath, PartsOfAPath)
{
    struct Case {
        std::string_view path;
        std::optional<std::string_view> file_name, parent, stem, extension;
    };
    const Case cases[] = {
        {"/dir/report.pdf", "report.pdf", "/dir", "report", "pdf"},
        {"/dir/", "dir", "/", "dir", NONE},
        {"/dir/.", "dir", "/", "dir", NONE},
        {"/dir/..", NONE, "/dir", NONE, NONE},
        {"/dir//a.txt", "a.txt", "/dir", "a", "txt"},
        {"/", NONE, NONE, NONE, NONE},
        {"", NONE, NONE, NONE, NONE},
        {"dir/sub/file", "file", "dir/sub", "file", NONE},
        {"./a.txt", "a.txt", ".", "a", "txt"},
        {"a.txt", "a.txt", "", "a", "txt"},
        {".", NONE, "", NONE, NONE},
        {"..", NONE, "", NONE, NONE},
        {".profile", ".profile", "", ".profile", NONE},
        {"archive.tar.gz", "archive.tar.gz", "", "archive.tar", "gz"},
        {"notes.", "notes.", "", "notes", ""},
        {"..config", "..config", "", ".", "config"},
        {"a..b", "a..b", "", "a.", "b"},
        // Backslashes and colons are ordinary characters of a name.
        {"/dir/a\\b:c.txt", "a\\b:c.txt", "/dir", "a\\b:c", "txt"},
        {"C:\\dir\\x", "C:\\dir\\x", "", "C:\\dir\\x", NONE},
        {"//server/share", "share", "//server", "share", NONE},
        // A name that is not UTF-8 is still a name, byte for byte.
        {"/d/caf\xE9.t\xFFt", "caf\xE9.t\xFFt", "/d", "caf\xE9", "t\xFFt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(path_file_name(c.path), c.file_name);
        EXPECT_EQ(path_parent(c.path), c.parent);
        EXPECT_EQ(path_stem(c.path), c.stem);
        EXPECT_EQ(path_extension(c.path), c.extension);
    }
}

TEST(PosixPath, Join)
{
    struct Case {
        std::string_view base, part, joined;
    };
    const Case cases[] = {
        {".", "a.txt", "./a.txt"},   {"/dir", "a.txt", "/dir/a.txt"}, {"/dir/", "a.txt", "/dir/a.txt"},
        {"", "a.txt", "a.txt"},      {"/dir", "/x", "/x"},            {"dir", "", "dir/"},
        {".", "C:x", "./C:x"},       {".", "a\\b", "./a\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_join(c.base, c.part), c.joined) << c.base << " + " << c.part;
}

TEST(PosixPath, DisplayShowsWhatATerminalWouldObeyAsEscapes)
{
    struct Case {
        std::string_view bytes, shown;
    };
    const Case cases[] = {
        {"plain caf\xC3\xA9 a\\b ~", "plain caf\xC3\xA9 a\\b ~"},
        // A title and a cleared screen; a forged report line.
        {"x\x1B]0;PWNED\x07\x1B[2J", "x\\u{1b}]0;PWNED\\u{7}\\u{1b}[2J"},
        {"a\n\xE2\x9C\x93 Copied: fake.txt", "a\\u{a}\xE2\x9C\x93 Copied: fake.txt"},
        {std::string_view("\0\t\r\x1F \x7E\x7F", 7), "\\u{0}\\u{9}\\u{d}\\u{1f} ~\\u{7f}"},
        // C1 controls as characters; U+00A0 is the first one shown as it is.
        {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\\u{80}\\u{9b}\\u{9f}\xC2\xA0"},
        // The bidirectional formatting characters, each range's ends, and
        // their neighbours (U+200D joins emoji, U+2029 and U+202F space).
        {"photo\xE2\x80\xAEgpj.exe", "photo\\u{202e}gpj.exe"},
        {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAC\xE2\x81\xA9",
         "\\u{61c}\\u{200e}\\u{200f}\\u{202a}\\u{202c}\\u{2069}"},
        {"\xE2\x81\xA6\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xD8\x9B",
         "\\u{2066}\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xD8\x9B"},
        // Bytes that are not UTF-8 are U+FFFD, also the byte of a C1 control
        // on its own.
        {"caf\xE9", "caf\xEF\xBF\xBD"},
        {"\x9B[2J", "\xEF\xBF\xBD[2J"},
        // A truncated three-byte sequence is one subpart; a byte that cannot
        // continue it starts anew.
        {"a\xE2\x9C" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x9C\xE2\x9C\x93", "\xEF\xBF\xBD\xE2\x9C\x93"},
        // Bytes that no sequence may hold: one replacement each.
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\x80\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_display(c.bytes), c.shown) << testing::PrintToString(std::string(c.bytes));
}

TEST(PosixPath, NamesKeepTheirBytesAndOnlySlashOrNulIsUnsafe)
{
    EXPECT_EQ(path_to_utf8("caf\xE9"), "caf\xE9");
    EXPECT_FALSE(path_name_is_unsafe("a\\b:c"));
    EXPECT_TRUE(path_name_is_unsafe("a/b"));
    EXPECT_TRUE(path_name_is_unsafe(std::string_view("a\0b", 3)));
    EXPECT_FALSE(path_name_is_reserved("NUL.txt"));
    EXPECT_FALSE(path_name_is_reserved("con"));
}

}  // namespace
}  // namespace tovel
