// The clipboard's URI lists, decoded into local paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_list_print.h"
#include "linux/clipboard.h"

namespace tovel {
namespace {

FileList::Item not_local(const char* uri) { return {uri, Refusal::not_local_file}; }

FileList::Item invalid(const char* uri) { return {uri, Refusal::invalid_filename}; }

TEST(UriList, OneUriDecoded)
{
    struct Case {
        std::string uri;
        FileList::Item entry;
    };
    const Case cases[] = {
        {"file:///home/u/a.txt", "/home/u/a.txt"},
        {"file://localhost/home/u/a.txt", "/home/u/a.txt"},
        {"file://LocalHost/a", "/a"},
        {"file://myhost/srv/a", "/srv/a"},
        {"file://MYHOST/srv/a", "/srv/a"},
        {"FILE:///a", "/a"},
        // KDE's form, without an authority.
        {"file:/home/u/b%20c.txt", "/home/u/b c.txt"},
        // Escapes become bytes, UTF-8 or not, in either case of hex digits.
        {"file:///d/caf%C3%A9.txt", "/d/caf\xC3\xA9.txt"},
        {"file:///d/caf%c3%a9.txt", "/d/caf\xC3\xA9.txt"},
        {"file:///d/caf%E9.t%FFt", "/d/caf\xE9.t\xFFt"},
        {"file:///d/%25%23%3F%0A", "/d/%#?\n"},
        // Characters a producer left unescaped stay as they are.
        {"file:///d/caf\xC3\xA9 b#c?d", "/d/caf\xC3\xA9 b#c?d"},
        // A '%' that starts no escape is an ordinary character.
        {"file:///d/100%", "/d/100%"},
        {"file:///d/100%.txt", "/d/100%.txt"},
        {"file:///d/a%4", "/d/a%4"},
        {"file:///d/a%zz%4g", "/d/a%zz%4g"},
        {"file:///d/%%41", "/d/%A"},
        // No normalising: the run refuses a name like "..".
        {"file:///a/..", "/a/.."},
        {"file:///a/./b/../c", "/a/./b/../c"},
        {"file:////a", "//a"},
        // An escaped separator or NUL names no file of its own.
        {"file:///d/a%2Fb", invalid("file:///d/a%2Fb")},
        {"file:///d/a%2fb", invalid("file:///d/a%2fb")},
        {"file:///d/a%00b", invalid("file:///d/a%00b")},
        {std::string("file:///d/a\0b", 13), {std::string_view("file:///d/a\0b", 13), Refusal::invalid_filename}},
        // Anything else stays on the list as it is.
        {"sftp://host/x.txt", not_local("sftp://host/x.txt")},
        {"smb://server/share/a%20b", not_local("smb://server/share/a%20b")},
        {"trash:///a.txt", not_local("trash:///a.txt")},
        {"file://otherhost/a.txt", not_local("file://otherhost/a.txt")},
        {"file://myhost.example/a", not_local("file://myhost.example/a")},
        {"file://localhost", not_local("file://localhost")},
        {"file:relative/a", not_local("file:relative/a")},
        {"file:", not_local("file:")},
        {"/home/u/a.txt", not_local("/home/u/a.txt")},
        {"files:///a", not_local("files:///a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(parse_file_list(URI_LIST, c.uri, "myhost"), FileList{c.entry});
    }
}

TEST(UriList, AnEmptyHostNameMatchesOnlyAnEmptyHost)
{
    EXPECT_EQ(parse_file_list(URI_LIST, "file:///a\r\nfile://x/b\r\n", ""),
              (FileList{"/a", not_local("file://x/b")}));
}

TEST(UriList, LinesCommentsAndTerminators)
{
    struct Case {
        std::string type, bytes;
        FileList files;
    };
    const std::string gnome(GNOME_COPIED_FILES), mate(MATE_COPIED_FILES), uris(URI_LIST);
    const Case cases[] = {
        {uris, "file:///a\r\nfile:///b%20c\r\n", {"/a", "/b c"}},
        {uris, "file:///a\nfile:///b", {"/a", "/b"}},
        {uris, "file:///a\r\n\r\n\nfile:///b\r\n\r\n", {"/a", "/b"}},
        {uris, "# from a file manager\r\nfile:///a\r\n#file:///b\r\n", {"/a"}},
        {uris, "# only a comment\r\n", {}},
        {uris, "", {}},
        {uris, "\r\n", {}},
        // A C string's terminator is not part of the list.
        {uris, std::string("file:///a\r\n\0", 12), {"/a"}},
        {uris, std::string("file:///a\0", 10), {"/a"}},
        // "copy" means nothing in a plain URI list: it is an entry.
        {uris, "copy\nfile:///a\n", {not_local("copy"), "/a"}},
        {gnome, "copy\nfile:///a\nfile:///b%20c", {"/a", "/b c"}},
        {gnome, "cut\r\nfile:///a\r\n", {"/a"}},
        {gnome, "copy\n", {}},
        {gnome, "copy", {}},
        // The first line may be an entry itself.
        {gnome, "file:///a\nfile:///b\n", {"/a", "/b"}},
        // Only the first line says copy or cut.
        {gnome, "copy\ncut\nfile:///a", {not_local("cut"), "/a"}},
        {gnome, "Copy\nfile:///a", {not_local("Copy"), "/a"}},
        {gnome, "\ncopy\nfile:///a", {not_local("copy"), "/a"}},
        // There are no comments in this type: such a line is no local file.
        {gnome, "copy\n#x\nfile:///a", {not_local("#x"), "/a"}},
        {gnome, "copy\nsftp://h/a\nfile:///d/a%2Fb\nfile:///c",
         {not_local("sftp://h/a"), invalid("file:///d/a%2Fb"), "/c"}},
        // MATE's list is GNOME's, under another name.
        {mate, "copy\nfile:///a\nfile:///b%20c", {"/a", "/b c"}},
        {mate, "cut\r\n#x\r\nfile:///a\r\n", {not_local("#x"), "/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + ": " + c.bytes);
        EXPECT_EQ(parse_file_list(c.type, c.bytes, "myhost"), c.files);
    }
}

TEST(UriList, TheListIsBuiltInTheBytesItWasReadFrom)
{
    // Two-byte lines, the most entries a list can have per byte: each costs
    // its text and one word, and the bytes are never copied.
    std::string bytes;
    for (int i = 0; i < 100000; ++i)
        bytes += i % 3 == 0 ? "x\n" : i % 3 == 1 ? "#\n" : "/\n";
    bytes += "file:///d/caf%C3%A9%20z\r\nfile:///d/a%2Fb\n";
    const std::size_t capacity = bytes.capacity();
    const char* buffer = bytes.data();
    FileList files = parse_file_list(GNOME_COPIED_FILES, std::move(bytes), "myhost");
    ASSERT_EQ(files.size(), 100002u);
    EXPECT_EQ(files[0].path.data(), buffer);
    EXPECT_EQ(files.held_bytes(), capacity + 4 * files.size());
    EXPECT_EQ(files[0], FileEntry("x", refusal_error(Refusal::not_local_file)));
    EXPECT_EQ(files[1], FileEntry("#", refusal_error(Refusal::not_local_file)));
    EXPECT_EQ(files[2], FileEntry("/", refusal_error(Refusal::not_local_file)));
    EXPECT_EQ(files[100000], FileEntry("/d/caf\xC3\xA9 z"));
    EXPECT_EQ(files[100001], FileEntry("file:///d/a%2Fb", refusal_error(Refusal::invalid_filename)));
    EXPECT_EQ(files[100000].path.data(), buffer + 100000);
}

TEST(UriList, ChoiceOfType)
{
    using Offer = std::vector<std::string>;
    struct Case {
        Offer offered;
        std::optional<std::string_view> chosen;
    };
    const Case cases[] = {
        {{"TARGETS", "UTF8_STRING", "x-special/gnome-copied-files", "text/uri-list"}, URI_LIST},
        {{"x-special/gnome-copied-files", "text/uri-list"}, URI_LIST},
        {{"TARGETS", "text/uri-list", "x-special/mate-copied-files"}, URI_LIST},
        {{"x-special/mate-copied-files"}, MATE_COPIED_FILES},
        {{"x-special/mate-copied-files", "x-special/gnome-copied-files"}, GNOME_COPIED_FILES},
        {{"TARGETS", "text/uri-list", "UTF8_STRING"}, URI_LIST},
        {{"TARGETS", "UTF8_STRING", "STRING", "text/plain"}, std::nullopt},
        {{"TEXT/URI-LIST"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_file_list_type(c.offered), c.chosen);
}

}  // namespace
}  // namespace tovel
