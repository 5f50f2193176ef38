/*
 * Checks how Windows paths, held as byte strings, are split, classified, joined and converted to
 * and from UTF-16. Tables of literal paths go through free functions, so one row settles one edge
 * case and the tests share no changing state. The prefix a path starts with decides how the rest
 * is read, which is why the split, last-component and join rows vary it. The conversion tests keep
 * lone surrogates intact on the way to and from wide text, while display and strict UTF-8 treat
 * them differently.
 */
#include <gtest/gtest.h>

#include "windows/path.h"

namespace tovel {
namespace {

using Kind = PathPrefix::Kind;

// Keeps a missing part apart from an empty one: nullopt gives "-", an empty view gives "[]". So
// the extension of "notes." is "[]" and that of ".profile" is "-".
std::string show(std::optional<std::string_view> part) { return part ? "[" + std::string(*part) + "]" : "-"; }

TEST(Path, PartsOfAPath)
{
    struct Case {
        std::string_view path, file_name, parent, stem, extension;  // "-" for none, [x] for x
    };
    const Case cases[] = {
        {R"(C:\dir\report.pdf)", "[report.pdf]", R"([C:\dir])", "[report]", "[pdf]"},
        {R"(C:\dir\)", "[dir]", R"([C:\])", "[dir]", "-"},
        {R"(C:\dir\.)", "[dir]", R"([C:\])", "[dir]", "-"},
        {R"(C:\dir\..)", "-", R"([C:\dir])", "-", "-"},
        {R"(C:\dir\\a.txt)", "[a.txt]", R"([C:\dir])", "[a]", "[txt]"},
        {R"(C:\)", "-", "-", "-", "-"},
        {"C:", "-", "-", "-", "-"},
        {"C:report.pdf", "[report.pdf]", "[C:]", "[report]", "[pdf]"},
        {"dir/sub/file", "[file]", "[dir/sub]", "[file]", "-"},
        {R"(\\server\share)", "-", "-", "-", "-"},
        {R"(\\server\share\a.txt)", "[a.txt]", R"([\\server\share\])", "[a]", "[txt]"},
        {R"(\\server)", "[server]", R"([\])", "[server]", "-"},
        {R"(\\?\C:\dir\a/b)", "[a/b]", R"([\\?\C:\dir])", "[a/b]", "-"},
        {R"(\\?\C:\dir\.)", "-", R"([\\?\C:\dir])", "-", "-"},
        {R"(\\?\UNC\server\share\x.txt)", "[x.txt]", R"([\\?\UNC\server\share\])", "[x]", "[txt]"},
        {R"(\\.\COM1)", "-", "-", "-", "-"},
        {R"(.\a.txt)", "[a.txt]", "[.]", "[a]", "[txt]"},
        {"a.txt", "[a.txt]", "[]", "[a]", "[txt]"},
        {".", "-", "[]", "-", "-"},
        {"..", "-", "[]", "-", "-"},
        {"", "-", "-", "-", "-"},
        {"/", "-", "-", "-", "-"},
        {".profile", "[.profile]", "[]", "[.profile]", "-"},
        {"archive.tar.gz", "[archive.tar.gz]", "[]", "[archive.tar]", "[gz]"},
        {"notes.", "[notes.]", "[]", "[notes]", "[]"},
        {"..config", "[..config]", "[]", "[.]", "[config]"},
        {"a..b", "[a..b]", "[]", "[a.]", "[b]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(show(path_file_name(c.path)), c.file_name);
        EXPECT_EQ(show(path_parent(c.path)), c.parent);
        EXPECT_EQ(show(path_stem(c.path)), c.stem);
        EXPECT_EQ(show(path_extension(c.path)), c.extension);
    }
}

TEST(Path, PrefixKinds)
{
    struct Case {
        std::string_view path;
        Kind kind;
        std::string_view name, share;
        // Set for the two drive kinds, in upper case (c:\x gives 'C'), and 0 for the others.
        char drive;
        // Bytes the prefix takes up, without the separator that follows. \\?\UNC\server\share is 8
        // + 6 + 1 + 5 = 20; with no share the count stops after the server, at 14, even if a
        // separator comes next.
        std::size_t length;
    };
    const Case cases[] = {
        {R"(\\?\pictures\x)", Kind::verbatim, "pictures", "", 0, 12},
        {R"(\\?\)", Kind::verbatim, "", "", 0, 4},
        {R"(\\?\unc\s\t)", Kind::verbatim, "unc", "", 0, 7},
        {R"(\\?\C:x)", Kind::verbatim, "C:x", "", 0, 7},
        {R"(\\?\a/b\c)", Kind::verbatim, "a/b", "", 0, 7},
        {R"(\\?\UNC\server\share\x)", Kind::verbatim_unc, "server", "share", 0, 20},
        {R"(\\?\UNC/server\share)", Kind::verbatim_unc, "server", "share", 0, 20},
        {R"(\\?\UNC\server)", Kind::verbatim_unc, "server", "", 0, 14},
        {R"(\\?\UNC\server\)", Kind::verbatim_unc, "server", "", 0, 14},
        {R"(\\?\c:)", Kind::verbatim_drive, "", "", 'C', 6},
        {R"(\\?\C:/x)", Kind::verbatim_drive, "", "", 'C', 6},
        {R"(\\?\C:\x)", Kind::verbatim_drive, "", "", 'C', 6},
        {R"(\\.\COM1)", Kind::device, "COM1", "", 0, 8},
        {"//./COM1/x", Kind::device, "COM1", "", 0, 8},
        {R"(\\.\pipe/x)", Kind::device, "pipe", "", 0, 8},
        {"//?/C:/x", Kind::unc, "?", "C:", 0, 6},
        {R"(\\server\share\x)", Kind::unc, "server", "share", 0, 14},
        {"//server/share", Kind::unc, "server", "share", 0, 14},
        {R"(c:\x)", Kind::drive, "", "", 'C', 2},
        {"z:", Kind::drive, "", "", 'Z', 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto prefix = path_prefix(c.path);
        ASSERT_TRUE(prefix);
        EXPECT_EQ(prefix->kind, c.kind);
        EXPECT_EQ(prefix->name, c.name);
        EXPECT_EQ(prefix->share, c.share);
        EXPECT_EQ(prefix->drive, c.drive);
        EXPECT_EQ(prefix->length, c.length);
    }
}

// A UNC prefix needs both a server and a share that are not empty, and a drive needs an ASCII
// letter before the colon.
TEST(Path, NoPrefix)
{
    for (std::string_view path : {"", "a", "\\\\", "\\\\\\", R"(\\server)", R"(\\server\)", R"(\\\share)",
                                  "1:", "::", R"(\dir)", "é:"})
        EXPECT_FALSE(path_prefix(path)) << path;
}

TEST(Path, LastComponentKinds)
{
    using C = PathComponent::Kind;
    struct Case {
        std::string_view path;
        std::optional<C> kind;
        // What is left of the path once the last component is taken off. A share has an implied
        // root with no text of its own, so there the front is the whole path.
        std::string_view text, front;
    };
    const Case cases[] = {
        {R"(C:\dir\a.txt)", C::name, "a.txt", R"(C:\dir)"},
        {R"(C:\)", C::root, "\\", "C:"},
        {"C:", C::prefix, "C:", ""},
        {R"(\\?\C:)", C::prefix, R"(\\?\C:)", ""},
        {R"(\\server\share)", C::root, "", R"(\\server\share)"},
        {R"(\\?\C:\dir\.)", C::dot, ".", R"(\\?\C:\dir)"},
        {"a/..", C::dot_dot, "..", "a"},
        {".", C::dot, ".", ""},
        {"./", C::dot, ".", ""},
        {"", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto last = path_last_component(c.path);
        // Fatal on a mismatch, because the checks below dereference the component.
        ASSERT_EQ(last.component.has_value(), c.kind.has_value());
        if (c.kind) {
            EXPECT_EQ(last.component->kind, *c.kind);
            EXPECT_EQ(last.component->text, c.text);
        }
        EXPECT_EQ(last.front, c.front);
    }
}

// A separator is added if the base lacks one, and it is a backslash even after dir/sub. "C:" gets
// none, since C:\a.txt would name the root instead of the drive's current directory. A part that
// starts with a separator keeps the base's prefix alone; one with its own prefix replaces the
// base.
TEST(Path, Join)
{
    struct Case {
        std::string_view base, part, joined;
    };
    const Case cases[] = {
        {".", "a.txt", R"(.\a.txt)"},
        {R"(C:\dir)", "a.txt", R"(C:\dir\a.txt)"},
        {R"(C:\dir\)", "a.txt", R"(C:\dir\a.txt)"},
        {"dir/", "a.txt", "dir/a.txt"},
        {"C:", "a.txt", "C:a.txt"},
        {"", "a.txt", "a.txt"},
        {R"(C:\dir)", R"(\x)", R"(C:\x)"},
        {"dir", R"(\x)", R"(\x)"},
        {".", "D:x", "D:x"},
        {".", R"(\\server\share\x)", R"(\\server\share\x)"},
        {"dir", "", R"(dir\)"},
        {"dir/sub", "x", R"(dir/sub\x)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_join(c.base, c.part), c.joined) << c.base << " + " << c.part;
}

// "a", the three-byte form of the lone surrogate U+D800, "b".
const std::string LONE_LEAD = "a\xED\xA0\x80" "b";

TEST(Path, LoneSurrogateConversions)
{
    // The three bytes of the surrogate become one U+FFFD, not three.
    EXPECT_EQ(path_display(LONE_LEAD), "a\xEF\xBF\xBD" "b");
    EXPECT_FALSE(path_to_utf8(LONE_LEAD));
    // The wide form carries a terminating 0; path_from_wide takes its units without one.
    EXPECT_EQ(path_to_wide(LONE_LEAD).value(), (std::u16string{u'a', 0xD800, u'b', 0}));
    EXPECT_EQ(path_from_wide(std::u16string{u'a', 0xD800, u'b'}), LONE_LEAD);
    // A trail surrogate alone, and a trail before a lead, stay lone.
    EXPECT_EQ(path_from_wide(std::u16string{0xDC00, 0xD800}), "\xED\xB0\x80\xED\xA0\x80");
    EXPECT_EQ(path_display("\xED\xB0\x80\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Path, PairedSurrogatesAreOneCharacter)
{
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, so the pair must give one four-byte sequence, not
    // two of three bytes.
    std::u16string smiley = {0xD83D, 0xDE00};  // U+1F600
    Path path = path_from_wide(smiley);
    EXPECT_EQ(path, "\xF0\x9F\x98\x80");
    EXPECT_EQ(path_display(path), "\xF0\x9F\x98\x80");
    EXPECT_EQ(path_to_utf8(path).value(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(path_to_wide(path).value(), (std::u16string{0xD83D, 0xDE00, 0}));
}

TEST(Path, ToWideOfTextAndTheEmptyPath)
{
    EXPECT_EQ(path_to_wide("caf\xC3\xA9 \xE2\x98\x95").value(), (std::u16string{u'c', u'a', u'f', 0xE9, u' ', 0x2615, 0}));
    EXPECT_EQ(path_to_wide("").value(), std::u16string(1, u'\0'));
    // The edges of the encoding lengths: 0x7FF is the last two-byte value, 0x800 and 0xFFFF bound
    // the three-byte ones, and the closing pair is U+10FFFF, the highest code point.
    std::u16string units = {u'x', 0x7FF, 0x800, 0xFFFF, 0xDBFF, 0xDFFF};
    EXPECT_EQ(path_to_wide(path_from_wide(units)).value(), units + u'\0');
}

TEST(Path, NulIsRefused)
{
    // The explicit length keeps the NUL inside the view; a bare literal would end at "a".
    auto wide = path_to_wide(std::string_view("a\0b", 3));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(),
              IoError::classified(ErrorKind::InvalidInput, "strings passed to WinAPI cannot contain NULs"));
}

TEST(Path, BytesThatAreNotUtf8ShowAsReplacement)
{
    // The literals are split because "b" is a hex digit and would be read into the escape before
    // it. 0xC3 opens a two-byte sequence that the end of the string cuts short.
    EXPECT_EQ(path_display("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    // An overlong form of "/", which UTF-8 forbids.
    EXPECT_FALSE(path_to_utf8("\xC0\xAF"));
}

}  // namespace
}  // namespace tovel
