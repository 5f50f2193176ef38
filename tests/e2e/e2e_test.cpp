// The real tovel.exe, started as a child in a fresh folder, with a clipboard
// this process sets and keeps alive. Checks both streams byte for byte, the
// exit status, and every file in the folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clipboard_setter.h"
#include "windows/win32.h"

namespace tovel::testing {
namespace {

std::wstring g_tovel_exe;

const std::string BANNER = "Tovel - Clipboard File Copier\n"
                           "---------------------------------------------------------------------------\n"
                           "\n"
                           "Checking Windows clipboard for files...\n";
const std::string NO_FILE_LIST =
    "No files found in clipboard. Make sure you've copied files (not just text) to the clipboard.\n";
const std::string CHECK = "\xE2\x9C\x93";  // U+2713

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    return bytes;
}

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring units(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units.data(), n);
    return units;
}

// The system's own text for a code, as a user of this machine reads it.
std::string system_text(DWORD code)
{
    wchar_t buffer[2048];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                             2048, nullptr);
    std::wstring text(buffer, n);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return utf8(text);
}

void write_file(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << utf8(path) << ": " << GetLastError();
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_TRUE(ok && written == bytes.size());
}

std::string read_file(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<cannot open: " + std::to_string(GetLastError()) + ">";
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

using Listing = std::map<std::string, std::string>;  // UTF-8 name -> contents; "<dir>" for a folder

// Every entry of a folder (verbatim path), with each file's contents.
Listing list_folder(const std::wstring& verbatim)
{
    Listing listing;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((verbatim + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return listing;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        listing[utf8(name)] = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                                  ? std::string("<dir>")
                                  : read_file(verbatim + L"\\" + name);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return listing;
}

void remove_tree(const std::wstring& verbatim)
{
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((verbatim + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = verbatim + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &data));
        FindClose(search);
    }
    RemoveDirectoryW(verbatim.c_str());
}

std::string read_all(HANDLE pipe)
{
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    return bytes;
}

struct Outcome {
    DWORD status = 0xDEAD;
    std::string out, err;
    ULONGLONG milliseconds = 0;
};

// tovel.exe in the folder, its standard output and error on pipes read to
// the end (standard error on a thread of its own, so that neither pipe can
// fill up while the other is read).
Outcome run_tovel(const std::wstring& folder)
{
    Outcome run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe: " << GetLastError();
        return run;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                               0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    std::wstring command_line = L"\"" + g_tovel_exe + L"\"";
    ULONGLONG start = GetTickCount64();
    BOOL started = CreateProcessW(g_tovel_exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  folder.c_str(), &startup, &process);
    DWORD start_error = GetLastError();
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (!started) {
        ADD_FAILURE() << "CreateProcessW: " << start_error;
        CloseHandle(out_read);
        CloseHandle(err_read);
        return run;
    }

    std::thread err_reader([&] { run.err = read_all(err_read); });
    run.out = read_all(out_read);
    err_reader.join();
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
        ADD_FAILURE() << "tovel.exe did not end";
    run.milliseconds = GetTickCount64() - start;
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(out_read);
    CloseHandle(err_read);
    return run;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        root_ = std::wstring(temp) + L"tovel-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter_);
        if (root_.ends_with(L"\\"))
            root_.pop_back();
        work_ = root_ + L"\\work";
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr)) << GetLastError();
        ASSERT_TRUE(CreateDirectoryW(work_.c_str(), nullptr)) << GetLastError();
    }
    void TearDown() override { remove_tree(L"\\\\?\\" + root_); }

    // A source file under root\folder, created with its folder; gives its path.
    std::wstring source(const std::wstring& folder, const std::wstring& name, const std::string& bytes)
    {
        std::wstring dir = root_ + L"\\" + folder;
        CreateDirectoryW(dir.c_str(), nullptr);
        std::wstring path = dir + L"\\" + name;
        write_file(path, bytes);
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
        return text + "\nCopying to: " + utf8(work_) + "\n";
    }

    ClipboardSetter& clipboard() { return clipboard_; }

    std::wstring root_, work_;
    static inline int counter_ = 0;
    static inline ClipboardSetter clipboard_;
};

TEST_F(EndToEnd, TypicalRunWithACollision)
{
    auto report = source(L"a", L"report.pdf", "%PDF new report");
    auto photo = source(L"b", L"photo.jpg", "JFIF photo");
    in_work(L"report.pdf", "the old report");
    ASSERT_EQ(clipboard().set_files({report, photo}), 0u);

    Outcome run = run_tovel(work_);

    EXPECT_EQ(run.out, head({utf8(report), utf8(photo)}) + CHECK + " Copied: report.pdf\n" + CHECK +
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

    Outcome run = run_tovel(work_);

    EXPECT_EQ(run.out, head({utf8(first), utf8(second), utf8(gap), utf8(after_gap)}) + CHECK +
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
        in_work(wide(name), std::to_string(n));
        before[name] = std::to_string(n);
    }
    ASSERT_EQ(clipboard().set_files({a}), 0u);

    Outcome run = run_tovel(work_);

    EXPECT_EQ(run.out, head({utf8(a)}));
    EXPECT_EQ(run.err, "Failed to copy '" + utf8(a) + "': Could not find unique filename after 1000 attempts\n");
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

    Outcome run = run_tovel(work_);

    EXPECT_EQ(run.out, head({utf8(missing), utf8(directory), "C:\\", utf8(good)}) + CHECK + " Copied: good.txt\n");
    EXPECT_EQ(run.err, "Failed to copy '" + utf8(missing) + "': Source file does not exist: " + utf8(missing) +
                           "\n"
                           "Failed to copy '" + utf8(directory) + "': " + system_text(ERROR_ACCESS_DENIED) +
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

    Outcome run = run_tovel(work_);

    std::string src = utf8(root_) + "\\src\\";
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

    Outcome run = run_tovel(work_);

    std::string shown = utf8(root_) + "\\src\\x\xEF\xBF\xBDy.txt";
    EXPECT_EQ(run.out, head({shown, utf8(good)}) + CHECK + " Copied: b.txt\n");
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

    Outcome run = run_tovel(work_);

    EXPECT_EQ(run.out, head({utf8(nul_file)}) + CHECK + " Copied: nul.txt\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), (Listing{{"nul_1.txt", "not a device"}}));
}

TEST_F(EndToEnd, OnlyTextOnTheClipboard)
{
    ASSERT_EQ(clipboard().set_text(L"C:\\looks\\like\\a\\path.txt"), 0u);

    Outcome run = run_tovel(work_);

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

    Outcome run = run_tovel(work_);
    clipboard().release();

    EXPECT_EQ(run.out, BANNER + NO_FILE_LIST);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(work_listing(), Listing{});
    // Eleven quick attempts, no waiting: the run ends about as fast as
    // the process starts.
    EXPECT_LT(run.milliseconds, 5000u);

    // Released, the same list is read.
    Outcome after = run_tovel(work_);
    EXPECT_EQ(after.out, head({utf8(a)}) + CHECK + " Copied: a.txt\n");
}

}  // namespace
}  // namespace tovel::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: e2e_tests <path of tovel.exe>\n");
        return 2;
    }
    // ctest passes the build's Unix path; Wine's Z: drive is the Unix root.
    std::string exe = argv[1];
    if (exe.starts_with("/")) {
        exe = "Z:" + exe;
        for (char& c : exe)
            if (c == '/')
                c = '\\';
    }
    tovel::testing::g_tovel_exe = tovel::testing::wide(exe);
    return RUN_ALL_TESTS();
}
