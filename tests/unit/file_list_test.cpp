// The file list: each entry's text and refusal as it was added, in the
// room that was made for it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file_list_print.h"
#include "services.h"

namespace tovel {
namespace {

TEST(FileList, EntriesComeBackAsTheyWereAdded)
{
    // The length is given because a string built from the literal alone would stop at the NUL
    // after four bytes. With 6, the NUL and the "b" behind it belong to the path, and the list has
    // to hand both back.
    const std::string with_nul("C:\\a\0b", 6);
    const FileList files{"C:\\first.txt", {"sftp://h/x", Refusal::not_local_file}, with_nul,
                         {"file:///a%2Fb", Refusal::invalid_filename}, "", "z"};
    ASSERT_EQ(files.size(), 6u);
    EXPECT_FALSE(files.empty());
    EXPECT_EQ(files[0], FileEntry("C:\\first.txt"));
    EXPECT_EQ(files[1], FileEntry("sftp://h/x", IoError::classified(ErrorKind::Unsupported, "Not a local file")));
    EXPECT_EQ(files[2].path, with_nul);
    EXPECT_EQ(files[3], FileEntry("file:///a%2Fb", IoError::classified(ErrorKind::InvalidInput, "Invalid filename")));
    EXPECT_EQ(files[4], FileEntry(""));
    EXPECT_EQ(files[5], FileEntry("z"));

    std::vector<std::string> seen;
    for (const auto& entry : files)
        seen.emplace_back(std::string(entry.path) + (entry.refusal ? "!" : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"C:\\first.txt", "sftp://h/x!", with_nul, "file:///a%2Fb!", "", "z"}));
    EXPECT_TRUE(FileList{}.empty());
}

TEST(FileList, EqualOnlyWithTheSameTextsAndRefusals)
{
    const FileList files{"/a", {"/b", Refusal::not_local_file}};
    EXPECT_EQ(files, (FileList{"/a", {"/b", Refusal::not_local_file}}));
    EXPECT_NE(files, (FileList{"/a", "/b"}));
    EXPECT_NE(files, (FileList{"/a", {"/b", Refusal::invalid_filename}}));
    // The same bytes, split elsewhere.
    EXPECT_NE(files, (FileList{"/a/", {"b", Refusal::not_local_file}}));
    EXPECT_NE(files, (FileList{"/a"}));
}

TEST(FileList, EachEntryTakesItsTextAndOneWord)
{
    FileList files;
    files.reserve(1000, 2000);
    const std::size_t reserved = files.held_bytes();
    // 2000 bytes of text, 4 bytes for each of 1000 entries and 32 to spare: at most 6032.
    EXPECT_LE(reserved, 2000 + 1000 * 4 + 32);
    for (int i = 0; i < 1000; ++i)
        files.push_back("ab", i % 2 == 0 ? Refusal::none : Refusal::not_local_file);
    // The loop adds 1000 texts of 2 bytes, exactly the 2000 reserved, so an unchanged figure means
    // that no push had to grow the storage.
    EXPECT_EQ(files.held_bytes(), reserved);
    EXPECT_EQ(files[999], FileEntry("ab", refusal_error(Refusal::not_local_file)));
}

TEST(FileList, BuiltInPlaceOverTheBytesItTakes)
{
    // Each entry written over what was read before it: "one" and "two"
    // moved to the front, the rest let go.
    std::string bytes = "xxone\nxxtwo\n" + std::string(100, '.');
    // Taken before the move, to show later that the list works in this same block. The 100 dots
    // make the string too long for in-object storage, so moving it passes the block on instead of
    // copying characters.
    const char* buffer = bytes.data();
    FileList files = FileList::over(std::move(bytes), 2);
    ASSERT_EQ(files.data(), buffer);
    // Source and target lie in one buffer, hence memmove. "one" starts at offset 2 and "two" at 8;
    // text_end() is asked again for each, since every push moves it.
    std::memmove(files.data() + files.text_end(), buffer + 2, 3);
    files.push_back_written(3);
    std::memmove(files.data() + files.text_end(), buffer + 8, 3);
    files.push_back_written(3, Refusal::invalid_filename);
    files.end_in_place();
    EXPECT_EQ(files, (FileList{"one", {"two", Refusal::invalid_filename}}));
    EXPECT_EQ(files[0].path.data(), buffer);
}

}  // namespace
}  // namespace tovel
