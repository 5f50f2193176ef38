// The real tovel.exe, started as a child in a fresh folder, with a clipboard
// this process sets and keeps alive. Checks both streams byte for byte, the
// exit status, and every file in the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// A folder a script made for the tests run with it, from the command line:
// on a full disk (full_disk_test.sh), or holding a dangling link
// (dangling_link_test.sh); empty when not given.
std::wstring& prepared_folder()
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

// A file of size bytes, written in pieces of 1 MiB so that a large one
// needs no buffer of its size; each piece begins with its own number, so
// that no two are alike.
void write_pattern_file(const std::wstring& path, std::uint64_t size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    std::string piece(1 << 20, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>(i * 131 % 251);
    bool ok = true;
    for (std::uint64_t at = 0; ok && at < size; at += piece.size()) {
        std::uint64_t number = at / piece.size();
        std::memcpy(piece.data(), &number, sizeof number);
        DWORD written = 0;
        auto length = static_cast<DWORD>(std::min<std::uint64_t>(piece.size(), size - at));
        ok = WriteFile(file, piece.data(), length, &written, nullptr) && written == length;
    }
    CloseHandle(file);
    ASSERT_TRUE(ok) << GetLastError();
}

// Whether two files hold the same bytes, read in pieces.
bool same_bytes(const std::wstring& a, const std::wstring& b)
{
    HANDLE fa = CreateFileW(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE fb = CreateFileW(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    bool same = fa != INVALID_HANDLE_VALUE && fb != INVALID_HANDLE_VALUE;
    std::string pa(1 << 20, '\0'), pb(1 << 20, '\0');
    while (same) {
        DWORD ga = 0, gb = 0;
        same = ReadFile(fa, pa.data(), static_cast<DWORD>(pa.size()), &ga, nullptr) &&
               ReadFile(fb, pb.data(), static_cast<DWORD>(pb.size()), &gb, nullptr) && ga == gb &&
               std::memcmp(pa.data(), pb.data(), ga) == 0;
        if (ga == 0)
            break;
    }
    if (fa != INVALID_HANDLE_VALUE)
        CloseHandle(fa);
    if (fb != INVALID_HANDLE_VALUE)
        CloseHandle(fb);
    return same;
}

// ctrl_c_to (beside this program), started to press Ctrl+C in the console
// of the process as soon as the file appears. It joins that console for
// it, so this process keeps its own; and it starts in a console of its own,
// never in this one, since a Ctrl+C sent while still in it reaches this
// process too.
RunningChild ctrl_c_when_file_appears(std::uint32_t process, const std::wstring& file)
{
    wchar_t self[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    EXPECT_TRUE(length > 0 && length <= MAX_PATH);
    std::wstring helper(self, length);
    helper = helper.substr(0, helper.rfind(L'\\') + 1) + L"ctrl_c_to.exe";
    return RunningChild({quote_argument(helper) + L" " + std::to_wstring(process) + L" " + quote_argument(file), {},
                         StreamTarget::pipe, StreamTarget::pipe, true});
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

// Help, the version and a refusal: each answered without a look at the
// clipboard, which holds a file that a run would copy.
TEST_F(EndToEnd, AnArgumentIsAnsweredAndNothingIsCopied)
{
    auto report = source(L"a", L"report.pdf", "%PDF report");
    ASSERT_EQ(clipboard().set_files({report}), 0u);
    const std::string try_help = "Try 'tovel /?' for more information.\n";
    struct Case {
        std::wstring arguments;
        std::uint32_t status;
        std::string out_start;  // standard output begins with it
        std::string err;
    };
    const Case cases[] = {
        {L"/?", 0, "Usage: tovel\nCopy the files on the clipboard into the current folder.\n", ""},
        {L"-h", 0, "Usage: tovel\n", ""},
        {L"--help", 0, "Usage: tovel\n", ""},
        {L"--version", 0,
         "tovel 1.0.0\nCopyright (C) 2026 Calvoda Fenwright\nPublished under the MIT licence; there is no warranty.\n",
         ""},
        {L"foo", 2, "", "tovel: takes no arguments\n" + try_help},
        {L"\"C:\\a folder\" /x", 2, "", "tovel: unrecognized option '/x'\n" + try_help},
        {std::wstring(L"-") + wchar_t(0xD800) + L"\x1B[2J", 2, "",
         "tovel: unrecognized option '-\xEF\xBF\xBD\\u{1b}[2J'\n" + try_help},
    };
    std::string usage;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        ChildResult run = run_child({quote_argument(tovel_exe()) + L" " + c.arguments, work_});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(work_listing(), Listing{});
        if (c.out_start.starts_with("Usage:")) {
            // /?, -h and --help give the same help, which ends with the
            // statuses.
            EXPECT_TRUE(run.out.ends_with("  0xC000013A  stopped by Ctrl+C, Ctrl+Break or the console's closing\n"));
            EXPECT_EQ(run.out, usage.empty() ? run.out : usage);
            usage = run.out;
        } else {
            EXPECT_EQ(run.out, c.out_start);
        }
    }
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

// Ten pastes of the same fifty files into one folder at once: every copy is
// made, each under a free name. Two runs often find the same name free and
// race to create it; the loser takes the next number instead of failing.
// (Ten runs make exactly ten copies of each file, so the names are the
// plain one and _1 to _9, whatever the order.)
TEST_F(EndToEnd, TenRunsAtOnceIntoOneFolderMakeEveryCopy)
{
    constexpr int FILES = 50, RUNS = 10;
    std::vector<std::wstring> entries;
    std::vector<std::string> shown;
    Listing expected;
    std::string lines;
    for (int i = 0; i < FILES; ++i) {
        std::string stem = "f" + std::to_string(i / 10) + std::to_string(i % 10);
        std::string bytes = "file " + stem + "\n";
        entries.push_back(source(L"src", to_wide(stem + ".txt"), bytes));
        shown.push_back(to_utf8(entries.back()));
        lines += CHECK + " Copied: " + stem + ".txt\n";
        expected[stem + ".txt"] = bytes;
        for (int n = 1; n < RUNS; ++n)
            expected[stem + "_" + std::to_string(n) + ".txt"] = bytes;
    }
    ASSERT_EQ(clipboard().set_files(entries), 0u);

    // Each started once the one before is held just before its copies (its
    // "Copying to:" line waits in the pipe), then all let go together.
    // Started at once, they would read the clipboard at once, and Wine then
    // gives some of them no data (GetClipboardData is NULL while another
    // process has the clipboard open); let go as they start, each would find
    // the names the earlier ones took long before, and no two would race.
    const std::string before_copying = head(shown).substr(0, head(shown).rfind("Copying to:"));
    OutputGate gate;
    std::vector<RunningChild> runs;
    runs.reserve(RUNS);
    for (int r = 0; r < RUNS; ++r) {
        runs.emplace_back(ChildOptions{quote_argument(tovel_exe()), work_, StreamTarget::pipe, StreamTarget::pipe,
                                       false, &gate, before_copying.size()});
        for (int waited = 0; !runs[r].waits_at_gate(); waited += 10) {
            if (waited >= 30000 || runs[r].has_ended()) {
                gate.open();
                ChildResult early = runs[r].wait();
                FAIL() << "run " << r << " did not reach its copies; it wrote:\n" << early.out << early.err;
            }
            Sleep(10);
        }
    }
    gate.open();
    for (int r = 0; r < RUNS; ++r) {
        ChildResult run = runs[r].wait();
        EXPECT_EQ(run.out, head(shown) + lines) << "run " << r;
        EXPECT_EQ(run.err, "") << "run " << r;
        EXPECT_EQ(run.status, 0u) << "run " << r;
    }
    EXPECT_EQ(work_listing(), expected);
}

// Ctrl+C while the first of three files is copied, sent in tovel.exe's
// console as a key press would send it. The copy never stays in part:
// Windows abandons it (and copy_file removes it); Wine ignores the cancel
// flag, so the copy runs to its end. Either way no further file starts,
// and the process ends as a console program ends on Ctrl+C.
TEST_F(EndToEnd, CtrlCDuringACopyStartsNoFurtherFileAndEndsAsInterrupted)
{
    constexpr std::uint64_t BIG = std::uint64_t{1} << 30;  // about 0.4 s to copy here
    std::wstring big = root_ + L"\\big.bin";
    write_pattern_file(big, BIG);
    auto b = source(L"src", L"b.txt", "b");
    auto c = source(L"src", L"c.txt", "c");
    ASSERT_EQ(clipboard().set_files({big, b, c}), 0u);

    RunningChild run({quote_argument(tovel_exe()), work_, StreamTarget::pipe, StreamTarget::pipe, true});
    // The copy's file appears as the copy begins, after the run installed
    // its handler.
    const std::wstring copy = work_ + L"\\big.bin";
    ChildResult pressed = ctrl_c_when_file_appears(run.id(), copy).wait();
    ChildResult result = run.wait();

    // Sent too late, the test would show nothing about a copy in progress.
    EXPECT_EQ(pressed.status, 0u) << pressed.out;
    unsigned long long at_ctrl_c = BIG;
    EXPECT_EQ(std::sscanf(pressed.out.c_str(), "sent at %llu bytes", &at_ctrl_c), 1) << pressed.out;
    EXPECT_LT(at_ctrl_c, BIG) << "the copy had ended before Ctrl+C came";
    EXPECT_EQ(result.status, 0xC000013Au);
    EXPECT_EQ(result.err, "");
    std::vector<std::wstring> names = names_in(work_);
    if (names.empty()) {
        EXPECT_EQ(result.out, head({to_utf8(big), to_utf8(b), to_utf8(c)}));
    } else {
        EXPECT_EQ(names, std::vector<std::wstring>{L"big.bin"});
        EXPECT_TRUE(same_bytes(big, copy)) << "a part of the copy stayed";
        EXPECT_EQ(result.out, head({to_utf8(big), to_utf8(b), to_utf8(c)}) + CHECK + " Copied: big.bin\n");
    }
    DeleteFileW(copy.c_str());
    DeleteFileW(big.c_str());
}

// The name a.txt held by a dangling symbolic link (to gone.txt), which
// dangling_link_test.sh made and checks afterwards: still that link, and
// no gone.txt. Wine's listing does not show such a link at all.
class DanglingLink : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        ASSERT_FALSE(prepared_folder().empty()) << "run by dangling_link_test.sh, which makes the link";
        work_ = prepared_folder();
    }
};

TEST_F(DanglingLink, TheCopyTakesTheNextNumberAndTheLinkStays)
{
    auto a = source(L"src", L"a.txt", "new a");
    ASSERT_EQ(clipboard().set_files({a}), 0u);

    ChildResult run = run_tovel(work_);

    EXPECT_EQ(run.out, head({to_utf8(a)}) + CHECK + " Copied: a.txt\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), (Listing{{"a_1.txt", "new a"}}));
}

// Copies into a folder on a small disk (a 1 MiB tmpfs under Wine) that a
// large source cannot fit: the copy fails, and no cut-off file may stay
// behind under the source's name for a later run to take for a real copy.
class FullDisk : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        ASSERT_FALSE(prepared_folder().empty()) << "run by full_disk_test.sh, which mounts the small disk";
        work_ = prepared_folder();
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
        std::fprintf(stderr, "usage: e2e_tests <path of tovel.exe> [<folder a script prepared>]\n");
        return 2;
    }
    tovel::testing::tovel_exe() = tovel::testing::windows_path(argv[1]);
    if (argc == 3)
        tovel::testing::prepared_folder() = tovel::testing::windows_path(argv[2]);
    return RUN_ALL_TESTS();
}
