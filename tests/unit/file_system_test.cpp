/*
 * Runs the Windows path, attribute, copy and working-directory functions against a fake file
 * system whose answers and failures each test sets up first. The sections build on each other: the
 * growing buffer serves the full-path and directory lookups, and the converted path is what the
 * open, search and copy calls receive. Most tests walk a table and make a new fake for each row,
 * so that no log or setting carries over. They compare the result and often also the recorded
 * calls, because which calls are made, and in what order, is part of the behaviour. Hooks in the
 * fake let a test step in while a copy is under way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_windows_file_system.h"
#include "windows/file_system.h"
#include "windows/interruption.h"

namespace tovel {
namespace {

using namespace std::string_literals;
using testing::fill_with;
using testing::FakeFileSystem;
using Units = std::u16string;

// --- the buffer protocol ---

struct Reply {
    // What the Windows function returns: 0 for a failure or an empty text, a number below the size
    // offered for the units written, otherwise a sign that the buffer was too small.
    std::uint32_t count;
    std::uint32_t last_error;
};

// A call that gives the replies in turn, recording the sizes offered; a
// reply with count 0 and no error, after the first, means "write the text".
struct ScriptedCall {
    std::vector<Reply> replies;
    Units text;
    std::vector<std::uint32_t> sizes;

    WideFill operator()(char16_t* buffer, std::uint32_t size)
    {
        // Recording the size first makes sizes.size() the number of the current call, so call n
        // gets replies[n - 1] and a call past the end of the script writes the text.
        sizes.push_back(size);
        if (sizes.size() <= replies.size())
            return {replies[sizes.size() - 1].count, replies[sizes.size() - 1].last_error};
        return fill_with(text, buffer, size);
    }
};

TEST(FillWideBuffer, GrowsAsTheFunctionAsks)
{
    struct Case {
        const char* what;
        std::vector<Reply> replies;
        std::size_t text_units;
        std::vector<std::uint32_t> sizes;
    };
    // A text needs one unit more than its length for the terminator: 511 units just fit in 512,
    // and 699 need the 700 asked for. Error 122, or a count equal to the size offered, gives no
    // useful size, so the buffer doubles: 512, 1024, 2048. In the row that asks twice, 800 would
    // do, but doubling 700 gives 1400.
    const Case cases[] = {
        {"fits the fixed buffer", {}, 511, {512}},
        {"reports the size needed", {{700, 0}}, 699, {512, 700}},
        {"says the buffer is too small", {{512, 122}, {1024, 122}}, 1500, {512, 1024, 2048}},
        // The room of the larger buffer at least doubles each time it grows.
        {"asks for a little more twice", {{700, 0}, {800, 0}}, 799, {512, 700, 1400}},
        {"fills the buffer without saying why", {{512, 0}}, 600, {512, 1024}},
    };
    for (const auto& c : cases) {
        // The call is passed by std::ref so that the sizes are recorded in this object and not in
        // a copy of it.
        ScriptedCall call{c.replies, Units(c.text_units, u'x'), {}};
        auto units = fill_wide_buffer(std::ref(call));
        ASSERT_TRUE(units.has_value()) << c.what;
        EXPECT_EQ(*units, Units(c.text_units, u'x')) << c.what;
        EXPECT_EQ(call.sizes, c.sizes) << c.what;
    }
}

TEST(FillWideBuffer, ZeroIsAnErrorOnlyWithALastError)
{
    ScriptedCall failing{{{0, 5}}, u"", {}};
    auto units = fill_wide_buffer(std::ref(failing));
    ASSERT_FALSE(units.has_value());
    EXPECT_EQ(units.error(), IoError::os(5));
    EXPECT_EQ(failing.sizes, std::vector<std::uint32_t>{512});

    // The same count of 0, but with no last error: the text is really empty, and that is a
    // success.
    ScriptedCall empty{{{0, 0}}, u"", {}};
    units = fill_wide_buffer(std::ref(empty));
    ASSERT_TRUE(units.has_value());
    EXPECT_EQ(*units, u"");

    // Also after a first call that asked for more room.
    ScriptedCall failing_later{{{900, 0}, {0, 8}}, u"", {}};
    units = fill_wide_buffer(std::ref(failing_later));
    ASSERT_FALSE(units.has_value());
    EXPECT_EQ(units.error(), IoError::os(8));
    EXPECT_EQ(failing_later.sizes, (std::vector<std::uint32_t>{512, 900}));
}

// --- the form handed to the file functions ---

TEST(PathForOs, ShortAbsolutePathsAsTheyAreEverythingElseFullAndExtended)
{
    const Units long_name(244, u'a');  // "C:\" and 244 units: 247 units
    struct Case {
        Path path;
        Units full;  // GetFullPathNameW's answer; empty when it must not be asked
        Units expected;
    };
    const Case cases[] = {
        {"", u"", u""},
        {"C:\\dir\\a.txt", u"", u"C:\\dir\\a.txt"},
        {"c:/dir/a.txt", u"", u"c:/dir/a.txt"},
        {"\\\\server\\share\\a.txt", u"", u"\\\\server\\share\\a.txt"},
        {"//server/share/a.txt", u"", u"//server/share/a.txt"},
        {"\\\\.\\COM1", u"", u"\\\\.\\COM1"},
        {"C:", u"", u"C:"},
        {"\\\\?\\C:\\dir\\a.txt", u"", u"\\\\?\\C:\\dir\\a.txt"},
        {"\\??\\C:\\dir\\a.txt", u"", u"\\??\\C:\\dir\\a.txt"},
        {"\\\\?\\" + std::string(300, 'b'), u"", u"\\\\?\\" + Units(300, u'b')},
        {".\\a.txt", u"C:\\work\\a.txt", u"\\\\?\\C:\\work\\a.txt"},
        {"a.txt", u"C:\\work\\a.txt", u"\\\\?\\C:\\work\\a.txt"},
        {"C:a.txt", u"C:\\work\\a.txt", u"\\\\?\\C:\\work\\a.txt"},
        {"\\dir\\a.txt", u"C:\\dir\\a.txt", u"\\\\?\\C:\\dir\\a.txt"},
        {".\\caf\xC3\xA9.txt", u"C:\\work\\caf\u00E9.txt", u"\\\\?\\C:\\work\\caf\u00E9.txt"},
        // 246 units is still short, 247 is not.
        {"C:\\" + std::string(243, 'a'), u"", u"C:\\" + Units(243, u'a')},
        {"C:\\" + std::string(244, 'a'), u"C:\\" + long_name, u"\\\\?\\C:\\" + long_name},
        {"\\\\s\\h\\" + std::string(241, 'a'), u"\\\\s\\h\\" + Units(241, u'a'),
         u"\\\\?\\UNC\\s\\h\\" + Units(241, u'a')},
        // What the full path can look like.
        {"x\\pipe", u"\\\\.\\pipe\\x", u"\\\\?\\pipe\\x"},
        {"x\\verbatim", u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
        {"x\\nt", u"\\??\\C:\\x", u"\\??\\C:\\x"},
        {"x\\unc", u"\\\\", u"\\\\?\\UNC\\"},
        {"x\\odd", u"odd", u"odd"},
    };
    for (const auto& c : cases) {
        FakeFileSystem fs;
        auto wide = path_to_wide(c.path);
        ASSERT_TRUE(wide.has_value());
        // Only rows that expect a lookup get an answer. In the others an unwanted lookup would
        // fail, and it would also show in full_path_asked.
        if (!c.full.empty())
            fs.full_paths[wide->c_str()] = c.full;

        auto os = path_for_os(c.path, fs);

        ASSERT_TRUE(os.has_value()) << c.path;
        // The terminating NUL is counted in the length of the result, so the comparison has to add
        // it.
        EXPECT_EQ(*os, c.expected + u'\0') << c.path;
        EXPECT_EQ(fs.full_path_asked.size(), c.full.empty() ? 0u : 1u) << c.path;
    }
}

TEST(PathForOs, FullPathOfALongRelativePathTakesASecondCall)
{
    // GetFullPathNameW reports that 700 units are needed; the answer comes
    // whole from a larger buffer.
    FakeFileSystem fs;
    // 8 units of folder and 692 of name make 700, more than the 512 of the first buffer. The
    // prefix is added after the whole answer has been fetched.
    Units full = u"C:\\work\\" + Units(692, u'n');
    fs.full_paths[Units(692, u'n')] = full;

    auto os = path_for_os(std::string(692, 'n'), fs);

    ASSERT_TRUE(os.has_value());
    EXPECT_EQ(*os, u"\\\\?\\" + full + u'\0');
    EXPECT_EQ(fs.full_path_asked.size(), 2u);
}

TEST(PathForOs, Failures)
{
    FakeFileSystem fs;  // knows no full path: GetFullPathNameW fails with 123

    auto failed = path_for_os(".\\a.txt", fs);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), IoError::os(123));

    auto nul = path_for_os(std::string("C:\\a\0b", 6), fs);
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error(), IoError::classified(ErrorKind::InvalidInput,
                                               "strings passed to WinAPI cannot contain NULs"));
    // Still the one lookup made for ".\a.txt": the path with a NUL was refused before the system
    // was asked.
    EXPECT_TRUE(fs.full_path_asked.size() == 1);
}

// --- attributes, existence ---

constexpr FileInfo FILE_ENTRY{0x20, 0};
// The first number holds the attributes, the second the reparse tag. In the three constants below,
// 0x400 marks a reparse point: 0x420 is that bit with the 0x20 of a file, 0x410 with the 0x10 of a
// directory.
constexpr FileInfo DIRECTORY{0x10, 0};
constexpr FileInfo SYMLINK{0x420, 0xA000000C};   // IO_REPARSE_TAG_SYMLINK
constexpr FileInfo JUNCTION{0x410, 0xA0000003};  // IO_REPARSE_TAG_MOUNT_POINT
constexpr FileInfo DEDUP{0x420, 0x80000013};     // a reparse point that is no link

// The name surrogate bit of a tag is 0x20000000. 0xA000000C and 0xA0000003 have it, 0x80000013
// does not, so DEDUP counts as an ordinary file although its reparse attribute is set.
TEST(IsLink, NeedsTheAttributeAndANameSurrogateTag)
{
    EXPECT_TRUE(is_link(SYMLINK));
    EXPECT_TRUE(is_link(JUNCTION));
    EXPECT_FALSE(is_link(DEDUP));
    EXPECT_FALSE(is_link(FILE_ENTRY));
    EXPECT_FALSE(is_link(FileInfo{0x20, 0xA000000C}));  // a tag without the attribute
}

TEST(QueryFileInfo, ReadsTheDirectoryEntryOnlyWhenLockedOrGuarded)
{
    const Units path = u"C:\\x";
    struct Case {
        const char* what;
        std::optional<IoError> open_error;
        std::optional<FileInfo> entry;
        bool follow;
        std::expected<FileInfo, IoError> result;
        bool searched;
    };
    // Only errors 5 (access denied) and 32 (sharing violation) lead to the search; 2 and 1920 are
    // returned at once. The search describes the entry itself, so when a link is to be followed
    // its result would describe the link and not the target, and the error of the open is returned
    // instead. The same error comes back when the search finds nothing.
    const Case cases[] = {
        {"opens", std::nullopt, FILE_ENTRY, true, FILE_ENTRY, false},
        {"opens a directory", std::nullopt, DIRECTORY, true, DIRECTORY, false},
        {"missing", IoError::os(2), std::nullopt, true, std::unexpected(IoError::os(2)), false},
        {"cloud file", IoError::os(1920), FILE_ENTRY, true, std::unexpected(IoError::os(1920)), false},
        {"guarded file", IoError::os(5), FILE_ENTRY, true, FILE_ENTRY, true},
        {"locked file", IoError::os(32), FILE_ENTRY, true, FILE_ENTRY, true},
        {"locked, and the search finds nothing", IoError::os(32), std::nullopt, true,
         std::unexpected(IoError::os(32)), true},
        {"guarded link, followed", IoError::os(5), SYMLINK, true, std::unexpected(IoError::os(5)), true},
        {"guarded junction, followed", IoError::os(32), JUNCTION, true, std::unexpected(IoError::os(32)), true},
        {"guarded link, not followed", IoError::os(5), SYMLINK, false, SYMLINK, true},
        {"guarded reparse point that is no link", IoError::os(5), DEDUP, true, DEDUP, true},
    };
    for (const auto& c : cases) {
        FakeFileSystem fs;
        if (c.open_error)
            fs.open_failures.emplace(path, *c.open_error);
        if (c.entry)
            fs.entries[path] = *c.entry;

        auto info = query_file_info("C:\\x", c.follow, fs);

        EXPECT_EQ(info, c.result) << c.what;
        std::vector<std::string> log = {c.follow ? "open C:\\x" : "open-link C:\\x"};
        if (c.searched)
            log.push_back("find C:\\x");
        // Comparing the whole log also catches a search that was made without need, which the
        // result alone would not show.
        EXPECT_EQ(fs.log, log) << c.what;
    }
}

TEST(QueryFileInfo, AFailedPathFormIsTheError)
{
    FakeFileSystem fs;
    // The fake knows no full path for "rel", so the lookup fails with 123 and nothing is opened.
    EXPECT_EQ(query_file_info("rel", true, fs), std::unexpected(IoError::os(123)));
    EXPECT_TRUE(fs.log.empty());
}

TEST(PathExists, FollowsLinksAndFallsBackWhereTheEntryCanStillBeRead)
{
    const Units path = u"C:\\x";
    struct Case {
        const char* what;
        std::optional<IoError> open_error;    // for both kinds of open
        std::optional<IoError> follow_error;  // only when following
        std::optional<FileInfo> entry;
        bool exists;
        std::vector<std::string> log;
    };
    // The first open follows links, and its error decides what comes next. 2 and 1921 mean
    // missing, with no second try. 1920 leads to an open of the entry itself: a plain file there
    // exists, while a link means that its target can't be reached. 5 and 32 lead to the directory
    // search, where again a link is not enough. The answer is false whenever the second try fails
    // too.
    const Case cases[] = {
        {"file", std::nullopt, std::nullopt, FILE_ENTRY, true, {"open C:\\x"}},
        {"directory", std::nullopt, std::nullopt, DIRECTORY, true, {"open C:\\x"}},
        {"missing", std::nullopt, std::nullopt, std::nullopt, false, {"open C:\\x"}},
        {"dangling link", std::nullopt, IoError::os(2), SYMLINK, false, {"open C:\\x"}},
        {"link loop", std::nullopt, IoError::os(1921), SYMLINK, false, {"open C:\\x"}},
        {"cloud file", std::nullopt, IoError::os(1920), FILE_ENTRY, true, {"open C:\\x", "open-link C:\\x"}},
        {"unreadable link target", std::nullopt, IoError::os(1920), SYMLINK, false,
         {"open C:\\x", "open-link C:\\x"}},
        {"cloud file that cannot be opened at all", IoError::os(1920), std::nullopt, FILE_ENTRY, false,
         {"open C:\\x", "open-link C:\\x"}},
        {"locked file", IoError::os(32), std::nullopt, FILE_ENTRY, true, {"open C:\\x", "find C:\\x"}},
        {"guarded directory", IoError::os(5), std::nullopt, DIRECTORY, true, {"open C:\\x", "find C:\\x"}},
        {"guarded link", IoError::os(5), std::nullopt, SYMLINK, false, {"open C:\\x", "find C:\\x"}},
        {"guarded, and the search finds nothing", IoError::os(5), std::nullopt, std::nullopt, false,
         {"open C:\\x", "find C:\\x"}},
    };
    for (const auto& c : cases) {
        FakeFileSystem fs;
        if (c.open_error)
            fs.open_failures.emplace(path, *c.open_error);
        if (c.follow_error)
            fs.follow_failures.emplace(path, *c.follow_error);
        if (c.entry)
            fs.entries[path] = *c.entry;

        EXPECT_EQ(path_exists("C:\\x", fs), c.exists) << c.what;
        EXPECT_EQ(fs.log, c.log) << c.what;
    }
}

TEST(PathExists, APathThatCannotBeConvertedIsMissing)
{
    FakeFileSystem fs;
    // The length 5 includes the trailing NUL, so the path contains one and can't be converted.
    // Like the failed lookup below, this ends in "missing" before any open.
    EXPECT_FALSE(path_exists(std::string("C:\\a\0", 5), fs));
    EXPECT_FALSE(path_exists("relative", fs));  // GetFullPathNameW fails
    EXPECT_TRUE(fs.log.empty());
}

// --- copies ---

TEST(CopyFile, HandsOverTheOsFormsAndNeverReplacesADestination)
{
    FakeFileSystem fs;
    // Only the destination needs an answer here, since the source is short and absolute and goes
    // through as it is.
    fs.full_paths[u".\\a.txt"s] = u"C:\\work\\a.txt";
    fs.contents[u"C:\\src\\a.txt"s] = "twelve bytes";

    auto copied = copy_file("C:\\src\\a.txt", ".\\a.txt", fs);

    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(*copied, 12u);
    // The order matters. Creating the file is the step that refuses a taken name; the copy then
    // has to write over the file just created, so its flags are 0 and don't forbid an existing
    // destination.
    EXPECT_EQ(fs.log, (std::vector<std::string>{"create \\\\?\\C:\\work\\a.txt",
                                                "copy C:\\src\\a.txt \\\\?\\C:\\work\\a.txt flags 0"}));
    EXPECT_EQ(fs.contents[u"\\\\?\\C:\\work\\a.txt"s], "twelve bytes");
    EXPECT_TRUE(fs.held().empty());
}

TEST(CopyFile, AFailedCopyLeavesNothingBehindButNeverTouchesAnotherFile)
{
    const Units source = u"C:\\src\\big.bin"s;
    const Units destination = u"C:\\work\\big.bin"s;
    struct Case {
        const char* what;
        IoError failure;
        std::size_t partial_bytes;
        // Another process, between the failing copy and the clean-up:
        // replaces what the copy left with a file of its own (false), or
        // leaves it (true).
        bool left_alone;
        bool destination_remains;
    };
    // The part written makes no difference: after 6 bytes or none, the new file has to go. In the
    // last row the name belongs to another file by the time of the clean-up, so deleting whatever
    // has that name would destroy someone else's data.
    const Case cases[] = {
        {"disk full after a part", IoError::os(112), 6, true, false},
        {"an I/O error before any byte", IoError::os(1117), 0, true, false},
        {"another process's file took the name meanwhile", IoError::os(112), 6, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFileSystem fs;
        fs.put(source, "0123456789");
        fs.copy_failure = c.failure;
        fs.partial_bytes = c.partial_bytes;
        // 0 stands for "the hook never ran". A failed ASSERT inside the lambda leaves only the
        // lambda, so the check for a value other than 0 after the copy is needed as well.
        std::uint64_t held_during_copy = 0;
        fs.at_failure = [&] {
            ASSERT_EQ(fs.held().size(), 1u);  // the new file stays held while the copy runs
            held_during_copy = fs.held()[0];
            if (!c.left_alone) {
                // Erasing and putting again makes a different file under the same name, which the
                // clean-up has to tell from the one it created.
                fs.contents.erase(destination);
                fs.put(destination, "the other program's");
            }
        };

        auto copied = copy_file("C:\\src\\big.bin", "C:\\work\\big.bin", fs);

        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), c.failure);  // the copy's own error, unchanged
        EXPECT_NE(held_during_copy, 0u);
        EXPECT_EQ(fs.contents.contains(destination), c.destination_remains);
        if (c.destination_remains) {
            EXPECT_EQ(fs.contents[destination], "the other program's");
        }
        EXPECT_EQ(fs.contents[source], "0123456789");
        EXPECT_TRUE(fs.held().empty());
    }
}

TEST(CopyFile, ANameTakenAfterTheExistenceTestIsLeftAlone)
{
    // Another program creates the destination between the test for a free
    // name and the copy.
    FakeFileSystem fs;
    const Units source = u"C:\\src\\a.txt"s;
    const Units destination = u"C:\\work\\a.txt"s;
    fs.contents[source] = "new";
    // The fake keeps attributes and contents apart: opens and searches read entries, copies read
    // contents. A file that takes part in both needs both.
    fs.entries[source] = FILE_ENTRY;
    ASSERT_FALSE(path_exists("C:\\work\\a.txt", fs));
    fs.put(destination, "the other program's");
    fs.entries[destination] = FILE_ENTRY;

    auto copied = copy_file("C:\\src\\a.txt", "C:\\work\\a.txt", fs);

    ASSERT_FALSE(copied.has_value());
    // 80 comes from the create and has the kind AlreadyExists, on which the search for a free name
    // goes on to the next number.
    EXPECT_EQ(copied.error(), IoError::os(80));
    EXPECT_EQ(fs.contents[destination], "the other program's");
    EXPECT_EQ(fs.log.back(), "create C:\\work\\a.txt");  // no copy, no delete
}

// Ctrl+C while the copy runs: the console handler notes it, the copy sees
// the cancel flag and gives up, and the part it wrote goes.
TEST(CopyFile, CtrlCDuringTheCopyAbandonsItAndLeavesNothing)
{
    FakeFileSystem fs;
    fs.put(u"C:\\src\\big.bin"s, "0123456789");
    // Four of the ten bytes are written before the copy gives up, so there is a part to remove.
    fs.partial_bytes = 4;
    Interruption interruption;
    // The hook plays the console handler and raises the flag in the middle of the copy. The flag
    // was handed over before that, still unset, so the copy notices only if it reads it again
    // while running.
    fs.during_copy = [&] { EXPECT_EQ(interruption.note(console_event::ctrl_c), EventAnswer::taken); };

    auto copied = copy_file("C:\\src\\big.bin", "C:\\work\\big.bin", fs, interruption.cancel_flag());

    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), IoError::os(1235));  // ERROR_REQUEST_ABORTED
    EXPECT_FALSE(fs.contents.contains(u"C:\\work\\big.bin"s));
    EXPECT_EQ(fs.contents[u"C:\\src\\big.bin"s], "0123456789");
    EXPECT_TRUE(fs.held().empty());
}

TEST(CopyFile, APathThatCannotBeConvertedStopsTheCopy)
{
    const IoError nul_error =
        IoError::classified(ErrorKind::InvalidInput, "strings passed to WinAPI cannot contain NULs");
    struct Case {
        Path source, destination;
        IoError error;
    };
    // In the last two rows the source is fine and only the destination fails. The empty log shows
    // that both paths are converted before the first call that could create anything.
    const Case cases[] = {
        {std::string("C:\\a\0", 5), "C:\\b", nul_error},
        {"C:\\a", std::string("C:\\b\0", 5), nul_error},
        {"C:\\a", ".\\b", IoError::os(123)},  // GetFullPathNameW fails
    };
    for (const auto& c : cases) {
        FakeFileSystem fs;
        auto copied = copy_file(c.source, c.destination, fs);
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), c.error);
        EXPECT_TRUE(fs.log.empty());
    }
}

// --- the working directory ---

TEST(CurrentDirectory, ReadsShortDirectoriesInOneCallLongOnesInTwo)
{
    struct Case {
        Units directory;
        Path path;
        std::vector<std::uint32_t> sizes;
    };
    // The first buffer has 512 units, terminator included. 3 + 508 = 511 units fit; 3 + 509 = 512
    // do not, and the second call offers 513. In the last row 7 units of prefix and drive, 3000 of
    // name and the terminator make 3008.
    const Case cases[] = {
        {u"C:\\work", "C:\\work", {512}},
        {u"C:\\caf\u00E9\\\xD800", "C:\\caf\xC3\xA9\\\xED\xA0\x80", {512}},  // a lone surrogate is kept
        {u"C:\\" + Units(508, u'd'), "C:\\" + std::string(508, 'd'), {512}},  // 511 units
        {u"C:\\" + Units(509, u'd'), "C:\\" + std::string(509, 'd'), {512, 513}},  // 512 units
        {u"\\\\?\\C:\\" + Units(3000, u'd'), "\\\\?\\C:\\" + std::string(3000, 'd'), {512, 3008}},
    };
    for (const auto& c : cases) {
        FakeFileSystem fs;
        fs.directory = c.directory;
        auto directory = current_directory(fs);
        ASSERT_TRUE(directory.has_value());
        EXPECT_EQ(*directory, c.path);
        // The sizes show that the second call offers exactly what the first one reported, and that
        // a short directory costs no second call.
        EXPECT_EQ(fs.directory_sizes, c.sizes);
    }
}

TEST(CurrentDirectory, AFailureIsTheSystemsError)
{
    FakeFileSystem fs;
    fs.directory_error = 3;
    EXPECT_EQ(current_directory(fs), std::unexpected(IoError::os(3)));
}

}  // namespace
}  // namespace tovel
