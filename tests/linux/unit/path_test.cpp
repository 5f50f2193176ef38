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

TEST(PosixPath, DisplayReplacesEachMaximalIllFormedSubpart)
{
    struct Case {
        std::string_view bytes, shown;
    };
    const Case cases[] = {
        {"plain caf\xC3\xA9", "plain caf\xC3\xA9"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_display(c.bytes), c.shown);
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
