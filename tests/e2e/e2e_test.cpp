// The real tovel.exe, started as a child in a fresh folder, with a clipboard
// this process sets and keeps alive. Checks both streams byte for byte, the
// exit status, and every file in the folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "clipboard_setter.h"
#include "files.h"
#include "text.h"
#include "windows/win32.h"

namespace tovel::testing {
namespace {

const std::string BANNER = "Tovel - Clipboard File Copier\n"
                           "---------------------------------------------------------------------------\n"
                           "\n"
                           "Checking Windows clipboard for files...\n";
const std::string NO_FILE_LIST =
    "No files found in clipboard. Make sure you've copied files (not just text) to the clipboard.\n";
const std::string CHECK = "\xE2\x9C\x93";  // U+2713

// tovel.exe in the folder, its standard output and error on pipes read to
// the end.
ChildResult run_tovel(const std::wstring& folder)
{
    return run_child({quote_argument(tovel_exe()), folder, StreamTarget::pipe, StreamTarget::pipe});
}

// The folder on a full disk that the FullDisk tests copy into, from the
// command line (full_disk_test.sh mounts it); empty when not given.
std::wstring& full_disk_folder()
{
    static std::wstring folder;
    return folder;
}

// A source's last-write time, or 0 when it cannot be read.
std::uint64_t last_write_time(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp_.path().empty());
        root_ = temp_.path();
        work_ = root_ + L"\\work";
        ASSERT_TRUE(CreateDirectoryW(work_.c_str(), nullptr)) << GetLastError();
    }

    // Whatever a run did, every source is as it was made: the same bytes and
    // the same modification time.
    void TearDown() override
    {
        for (const auto& s : sources_) {
            EXPECT_EQ(read_file(s.path), s.bytes) << to_utf8(s.path);
            EXPECT_EQ(last_write_time(s.path), s.written) << to_utf8(s.path);
            SetFileAttributesW(s.path.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
        }
    }

    // A source file under root\folder, created with its folder; gives its path.
    // Its modification time is set well in the past, so that any write to it
    // shows.
    std::wstring source(const std::wstring& folder, const std::wstring& name, const std::string& bytes,
                        DWORD attributes = FILE_ATTRIBUTE_NORMAL)
    {
        std::wstring dir = root_ + L"\\" + folder;
        CreateDirectoryW(dir.c_str(), nullptr);
        std::wstring path = dir + L"\\" + name;
        write_file(path, bytes);
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        FILETIME past{0x5A3C0000, 0x01C0A000};  // in the year 2001
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &past)) << GetLastError();
        CloseHandle(file);
        EXPECT_TRUE(SetFileAttributesW(path.c_str(), attributes)) << GetLastError();
        std::uint64_t written = last_write_time(path);
        EXPECT_EQ(written, (std::uint64_t{past.dwHighDateTime} << 32) | past.dwLowDateTime);
        sources_.push_back({path, bytes, written});
        return path;
    }
    void in_work(const std::wstring& name, const std::string& bytes) { write_file(work_ + L"\\" + name, bytes); }
    Listing work_listing() { return list_folder(L"\\\\?\\" + work_); }

    // The lines up to "Copying to:" for these entries.
    std::string head(const std::vector<std::string>& entries)
    {
        std::string text = BANNER + "Found " + std::to_string(entries.size()) + " file(s) in clipboard:\n";
        for (const auto& entry : entries)
            text += "  - " + entry + "\n";
        return text + "\nCopying to: " + to_utf8(work_) + "\n";
    }

    ClipboardSetter& clipboard() { return shared_clipboard(); }

    TempFolder temp_{L"tovel-e2e"};
    std::wstring root_, work_;

private:
    struct Source {
        std::wstring path;
        std::string bytes;
        std::uint64_t written;
    };
    std::vector<Source> sources_;
};

TEST_F(EndToEnd, TypicalRunWithACollision)
{
    auto report = source(L"a", L"report.pdf", "%PDF new report");
    auto photo = source(L"b", L"photo.jpg", "JFIF photo");
    in_work(L"report.pdf", "the old report");
    ASSERT_EQ(clipboard().set_files({report, photo}), 0u);

    ChildResult run = run_tovel(work_);

    EXPECT_EQ(run.out, head({to_utf8(report), to_utf8(photo)}) + CHECK + " Copied: report.pdf\n" + CHECK +
                           " Copied: photo.jpg\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), (Listing{{"report.pdf", "the old report"},
                                       {"report_1.pdf", "%PDF new report"},
                                       {"photo.jpg", "JFIF photo"}}));
}

TEST_F(EndToEnd, SameNameFromTwoFoldersAndGapsFilledFirst)
{
    auto first = source(L"a", L"x.txt", "first x");
    auto second = source(L"b", L"x.txt", "second x");
    auto gap = source(L"c", L"g.txt", "fills the gap");
    auto after_gap = source(L"d", L"g.txt", "counts on");
    in_work(L"g.txt", "g");
    in_work(L"g_2.txt", "g 2");
    ASSERT_EQ(clipboard().set_files({first, second, gap, after_gap}), 0u);

    ChildResult run = run_tovel(work_);

    EXPECT_EQ(run.out, head({to_utf8(first), to_utf8(second), to_utf8(gap), to_utf8(after_gap)}) + CHECK +
                           " Copied: x.txt\n" + CHECK + " Copied: x.txt\n" + CHECK + " Copied: g.txt\n" + CHECK +
                           " Copied: g.txt\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), (Listing{{"x.txt", "first x"},
                                       {"x_1.txt", "second x"},
                                       {"g.txt", "g"},
                                       {"g_1.txt", "fills the gap"},
                                       {"g_2.txt", "g 2"},
                                       {"g_3.txt", "counts on"}}));
}

TEST_F(EndToEnd, GivesUpAfterNumber999)
{
    auto a = source(L"src", L"a.txt", "new a");
    Listing before{{"a.txt", "a"}};
    in_work(L"a.txt", "a");
    for (int n = 1; n <= 999; ++n) {
        std::string name = "a_" + std::to_string(n) + ".txt";
        in_work(to_wide(name), std::to_string(n));
        before[name] = std::to_string(n);
    }
    ASSERT_EQ(clipboard().set_files({a}), 0u);

    ChildResult run = run_tovel(work_);

    EXPECT_EQ(run.out, head({to_utf8(a)}));
    EXPECT_EQ(run.err, "Failed to copy '" + to_utf8(a) + "': Could not find unique filename after 1000 attempts\n");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), before);
}

TEST_F(EndToEnd, FailuresAreReportedAndTheRunGoesOn)
{
    std::wstring missing = root_ + L"\\src\\gone.txt";
    auto good = source(L"src", L"good.txt", "good");
    std::wstring directory = root_ + L"\\src\\sub";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    ASSERT_EQ(clipboard().set_files({missing, directory, L"C:\\", good}), 0u);

    ChildResult run = run_tovel(work_);

    EXPECT_EQ(run.out,
              head({to_utf8(missing), to_utf8(directory), "C:\\", to_utf8(good)}) + CHECK + " Copied: good.txt\n");
    EXPECT_EQ(run.err, "Failed to copy '" + to_utf8(missing) + "': Source file does not exist: " + to_utf8(missing) +
                           "\n"
                           "Failed to copy '" + to_utf8(directory) + "': " + system_text(ERROR_ACCESS_DENIED) +
                           " (os error 5)\n"
                           "Failed to copy 'C:\\': Invalid filename\n");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), (Listing{{"good.txt", "good"}}));
}

TEST_F(EndToEnd, NamesBeyondAscii)
{
    auto cafe = source(L"src", L"caf\u00E9 \u2615.txt", "coffee");
    auto clef = source(L"src", L"\U0001D11E clef", "music");  // a surrogate pair in UTF-16
    ASSERT_EQ(clipboard().set_files({cafe, clef}), 0u);

    ChildResult run = run_tovel(work_);

    std::string src = to_utf8(root_) + "\\src\\";
    EXPECT_EQ(run.out, head({src + "caf\xC3\xA9 \xE2\x98\x95.txt", src + "\xF0\x9D\x84\x9E clef"}) + CHECK +
                           " Copied: caf\xC3\xA9 \xE2\x98\x95.txt\n" + CHECK + " Copied: \xF0\x9D\x84\x9E clef\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), (Listing{{"caf\xC3\xA9 \xE2\x98\x95.txt", "coffee"}, {"\xF0\x9D\x84\x9E clef", "music"}}));
}

TEST_F(EndToEnd, AnEntryWithALoneSurrogateShowsTheReplacementCharacter)
{
    std::wstring lone = root_ + L"\\src\\x" + wchar_t(0xD800) + L"y.txt";
    auto good = source(L"src", L"b.txt", "b");
    ASSERT_EQ(clipboard().set_files({lone, good}), 0u);

    ChildResult run = run_tovel(work_);

    std::string shown = to_utf8(root_) + "\\src\\x\xEF\xBF\xBDy.txt";
    EXPECT_EQ(run.out, head({shown, to_utf8(good)}) + CHECK + " Copied: b.txt\n");
    EXPECT_EQ(run.err, "Failed to copy '" + shown + "': Source file does not exist: " + shown + "\n");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), (Listing{{"b.txt", "b"}}));
}

TEST_F(EndToEnd, ADeviceNameIsNeverTheDestination)
{
    // A real file called nul.txt, reached through the verbatim form.
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\src").c_str(), nullptr));
    std::wstring nul_file = L"\\\\?\\" + root_ + L"\\src\\nul.txt";
    write_file(nul_file, "not a device");
    ASSERT_EQ(clipboard().set_files({nul_file}), 0u);

    ChildResult run = run_tovel(work_);

    EXPECT_EQ(run.out, head({to_utf8(nul_file)}) + CHECK + " Copied: nul.txt\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), (Listing{{"nul_1.txt", "not a device"}}));
}

TEST_F(EndToEnd, OnlyTextOnTheClipboard)
{
    ASSERT_EQ(clipboard().set_text(L"C:\\looks\\like\\a\\path.txt"), 0u);

    ChildResult run = run_tovel(work_);

    EXPECT_EQ(run.out, BANNER + NO_FILE_LIST);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), Listing{});
}

TEST_F(EndToEnd, ClipboardHeldByAnotherProgramForTheWholeRun)
{
    auto a = source(L"src", L"a.txt", "a");
    ASSERT_EQ(clipboard().set_files({a}), 0u);
    ASSERT_EQ(clipboard().hold(), 0u);

    ChildResult run = run_tovel(work_);
    clipboard().release();

    EXPECT_EQ(run.out, BANNER + NO_FILE_LIST);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), Listing{});
    // Eleven quick attempts, no waiting: the run ends about as fast as
    // the process starts.
    EXPECT_LT(run.milliseconds, 5000u);

    // Released, the same list is read.
    ChildResult after = run_tovel(work_);
    EXPECT_EQ(after.out, head({to_utf8(a)}) + CHECK + " Copied: a.txt\n");
}

// Copies into a folder on a small disk (a 1 MiB tmpfs under Wine) that a
// large source cannot fit: the copy fails, and no cut-off file may stay
// behind under the source's name for a later run to take for a real copy.
class FullDisk : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        ASSERT_FALSE(full_disk_folder().empty()) << "run by full_disk_test.sh, which mounts the small disk";
        work_ = full_disk_folder();
        ASSERT_TRUE(names_in(work_).empty()) << "the small disk is not empty";
    }
    void TearDown() override
    {
        EndToEnd::TearDown();
        for (const auto& name : names_in(work_)) {
            std::wstring path = work_ + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    }
};

TEST_F(FullDisk, AFailedCopyLeavesNoPartBehind)
{
    std::string large(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 131 % 251);
    auto big = source(L"src", L"big3m.bin", large);
    // A read-only source: the attribute must not keep the part written from
    // being removed.
    auto locked = source(L"src", L"read-only.bin", large, FILE_ATTRIBUTE_READONLY);
    auto small = source(L"src", L"small.txt", "fits");
    ASSERT_EQ(clipboard().set_files({big, locked, small}), 0u);
    const std::string disk_full = system_text(ERROR_DISK_FULL) + " (os error 112)\n";

    ChildResult run = run_tovel(work_);

    EXPECT_EQ(run.out, head({to_utf8(big), to_utf8(locked), to_utf8(small)}) + CHECK + " Copied: small.txt\n");
    EXPECT_EQ(run.err, "Failed to copy '" + to_utf8(big) + "': " + disk_full + "Failed to copy '" + to_utf8(locked) +
                           "': " + disk_full);
    EXPECT_EQ(run.status, 0u);
    // Names only: a part left behind would be a megabyte to print.
    EXPECT_EQ(names_in(work_), std::vector<std::wstring>{L"small.txt"});
    EXPECT_EQ(read_file(work_ + L"\\small.txt"), "fits");

    // The next run finds the name free again, and fails the same way.
    ASSERT_EQ(clipboard().set_files({big}), 0u);
    ChildResult again = run_tovel(work_);
    EXPECT_EQ(again.out, head({to_utf8(big)}));
    EXPECT_EQ(again.err, "Failed to copy '" + to_utf8(big) + "': " + disk_full);
    EXPECT_EQ(names_in(work_), std::vector<std::wstring>{L"small.txt"});
}

}  // namespace
}  // namespace tovel::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: e2e_tests <path of tovel.exe> [<folder on a full disk>]\n");
        return 2;
    }
    tovel::testing::tovel_exe() = tovel::testing::windows_path(argv[1]);
    if (argc == 3)
        tovel::testing::full_disk_folder() = tovel::testing::windows_path(argv[2]);
    return RUN_ALL_TESTS();
}
