// The Win32 file operations on real files in a fresh temporary folder.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "files.h"
#include "text.h"
#include "windows/file_system.h"
#include "windows/file_system_win32.h"
#include "windows/win32.h"

namespace tovel {
namespace {

std::wstring wide(const std::u16string& units) { return std::wstring(units.begin(), units.end()); }

using tovel::testing::read_file;
using tovel::testing::TempFolder;
using tovel::testing::write_file;

// Paths as the program's functions take them.
Path narrow(const std::wstring& text) { return tovel::testing::to_utf8(text); }
std::string to_utf8_name(const wchar_t* name) { return tovel::testing::to_utf8(name); }

class FileSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp_.path().empty());
        dir_ = temp_.path();
        DWORD n = GetCurrentDirectoryW(MAX_PATH, saved_directory_);
        ASSERT_TRUE(n > 0 && n < MAX_PATH);
    }
    // Before temp_ goes: a folder still current cannot be removed.
    void TearDown() override { SetCurrentDirectoryW(saved_directory_); }
    std::wstring at(const std::wstring& name) const { return dir_ + L"\\" + name; }

    TempFolder temp_{L"tovel-fs"};
    std::wstring dir_;
    wchar_t saved_directory_[MAX_PATH] = {};
};

TEST_F(FileSystem, ExistenceOfFilesDirectoriesAndMissingEntries)
{
    write_file(at(L"a.txt"), "a");
    ASSERT_TRUE(CreateDirectoryW(at(L"sub").c_str(), nullptr));

    EXPECT_TRUE(path_exists(narrow(at(L"a.txt"))));
    EXPECT_TRUE(path_exists(narrow(at(L"sub"))));
    EXPECT_TRUE(path_exists(narrow(at(L"sub\\"))));
    EXPECT_TRUE(path_exists("C:\\"));
    EXPECT_TRUE(path_exists(narrow(L"\\\\?\\" + at(L"a.txt"))));
    EXPECT_FALSE(path_exists(narrow(at(L"b.txt"))));
    EXPECT_FALSE(path_exists(narrow(at(L"missing\\a.txt"))));
    EXPECT_FALSE(path_exists(narrow(at(L"a.txt")) + std::string("\0", 1)));

    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
    EXPECT_TRUE(path_exists(".\\a.txt"));
    EXPECT_FALSE(path_exists(".\\a_1.txt"));
}

TEST_F(FileSystem, AttributesOfAFileAndADirectory)
{
    write_file(at(L"a.txt"), "a");
    ASSERT_TRUE(CreateDirectoryW(at(L"sub").c_str(), nullptr));

    for (bool follow : {true, false}) {
        auto file = query_file_info(narrow(at(L"a.txt")), follow, win32_file_system());
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT), 0u);
        EXPECT_EQ(file->reparse_tag, 0u);

        auto directory = query_file_info(narrow(at(L"sub")), follow, win32_file_system());
        ASSERT_TRUE(directory.has_value());
        EXPECT_EQ(directory->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
                  static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    }

    auto missing = query_file_info(narrow(at(L"b.txt")), true, win32_file_system());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), IoError::os(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileSystem, CopiesTheBytesToANewName)
{
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    write_file(at(L"a.bin"), bytes);
    write_file(at(L"empty"), "");

    ASSERT_TRUE(copy_file(narrow(at(L"a.bin")), narrow(at(L"b.bin"))).has_value());
    EXPECT_EQ(read_file(at(L"b.bin")), bytes);
    EXPECT_EQ(read_file(at(L"a.bin")), bytes);

    auto empty = copy_file(narrow(at(L"empty")), narrow(at(L"empty copy")));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, 0u);
    EXPECT_EQ(read_file(at(L"empty copy")), "");
}

TEST_F(FileSystem, NeverCopiesOverAnExistingFile)
{
    // As when another program takes the name after the caller found it free.
    write_file(at(L"a.txt"), "source");
    write_file(at(L"b.txt"), "taken meanwhile");

    for (const wchar_t* name : {L"b.txt", L"B.TXT"}) {
        auto copied = copy_file(narrow(at(L"a.txt")), narrow(at(name)));
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), IoError::os(ERROR_FILE_EXISTS));
        EXPECT_EQ(read_file(at(L"b.txt")), "taken meanwhile");
    }
}

TEST_F(FileSystem, CopyFailuresAreTheSystemsErrors)
{
    write_file(at(L"a.txt"), "a");
    ASSERT_TRUE(CreateDirectoryW(at(L"sub").c_str(), nullptr));

    auto missing = copy_file(narrow(at(L"none.txt")), narrow(at(L"x.txt")));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), IoError::os(ERROR_FILE_NOT_FOUND));

    auto directory = copy_file(narrow(at(L"sub")), narrow(at(L"y")));
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error(), IoError::os(ERROR_ACCESS_DENIED));

    auto nul = copy_file(narrow(at(L"a.txt")), narrow(at(L"z")) + std::string("\0", 1));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error(),
              IoError::classified(ErrorKind::InvalidInput, "strings passed to WinAPI cannot contain NULs"));
}

TEST_F(FileSystem, RelativeDestinationsInALongWorkingDirectory)
{
    // A working directory of over 512 units: it takes the second, larger
    // buffer, and every name in it is past MAX_PATH.
    std::wstring deep = dir_;
    for (int i = 0; i < 6; ++i) {
        deep += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i));
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << GetLastError();
    }
    ASSERT_GT(deep.size(), 600u);
    write_file(at(L"a.txt"), "from the short folder");
    ASSERT_TRUE(SetCurrentDirectoryW((L"\\\\?\\" + deep).c_str())) << GetLastError();

    wchar_t reported[2048];
    DWORD n = GetCurrentDirectoryW(2048, reported);
    ASSERT_TRUE(n > 600 && n < 2048);
    auto directory = current_directory();
    ASSERT_TRUE(directory.has_value());
    EXPECT_EQ(*directory, narrow(std::wstring(reported, n)));

    auto os_form = path_for_os(".\\a.txt", win32_file_system());
    ASSERT_TRUE(os_form.has_value());
    std::wstring absolute(reported, n);
    if (!absolute.starts_with(L"\\\\?\\"))
        absolute = L"\\\\?\\" + absolute;
    EXPECT_EQ(wide(*os_form), absolute + L"\\a.txt" + std::wstring(1, L'\0'));

    EXPECT_FALSE(path_exists(".\\a.txt"));
    ASSERT_TRUE(copy_file(narrow(at(L"a.txt")), ".\\a.txt").has_value());
    EXPECT_TRUE(path_exists(".\\a.txt"));
    EXPECT_EQ(read_file(L"\\\\?\\" + deep + L"\\a.txt"), "from the short folder");
}

TEST_F(FileSystem, ShortWorkingDirectoryAndRelativePaths)
{
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
    auto directory = current_directory();
    ASSERT_TRUE(directory.has_value());
    EXPECT_EQ(*directory, narrow(dir_));

    auto os_form = path_for_os(".\\a.txt", win32_file_system());
    ASSERT_TRUE(os_form.has_value());
    EXPECT_EQ(wide(*os_form), L"\\\\?\\" + dir_ + L"\\a.txt" + std::wstring(1, L'\0'));

    auto drive_relative = path_for_os(narrow(dir_.substr(0, 2)) + "a.txt", win32_file_system());
    ASSERT_TRUE(drive_relative.has_value());
    EXPECT_EQ(wide(*drive_relative), L"\\\\?\\" + dir_ + L"\\a.txt" + std::wstring(1, L'\0'));
}

// A Unix path from the environment, as a Windows path; empty when unset.
std::wstring environment_path(const wchar_t* name)
{
    wchar_t value[4096];
    DWORD n = GetEnvironmentVariableW(name, value, 4096);
    if (n == 0 || n >= 4096)
        return L"";
    return tovel::testing::windows_path(tovel::testing::to_utf8(std::wstring(value, n)).c_str());
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

constexpr DWORD KIND_BITS = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// Real symbolic links, made by with_links.sh (Wine's CreateSymbolicLinkW
// reports success and makes nothing): link-to-file -> target.txt,
// link-to-dir -> dir, dangling -> missing.txt, loop -> loop.
class Links : public FileSystem {
protected:
    void SetUp() override
    {
        FileSystem::SetUp();
        links_ = environment_path(L"TOVEL_LINK_FIXTURE");
        ASSERT_FALSE(links_.empty()) << "run by with_links.sh, which makes the links";
        ASSERT_EQ(read_file(links_ + L"\\target.txt"), "target bytes");
    }
    std::wstring link(const std::wstring& name) const { return links_ + L"\\" + name; }

    std::wstring links_;
};

TEST_F(Links, ExistenceFollowsTheLinkAbsoluteAndRelative)
{
    struct Case {
        const wchar_t* name;
        bool exists;
    };
    const Case cases[] = {
        {L"link-to-file", true}, {L"link-to-dir", true}, {L"dangling", false}, {L"loop", false},
        {L"target.txt", true},   {L"dir", true},         {L"missing.txt", false},
    };
    ASSERT_TRUE(SetCurrentDirectoryW(links_.c_str()));
    for (const auto& c : cases) {
        EXPECT_EQ(path_exists(narrow(link(c.name))), c.exists) << to_utf8_name(c.name);
        EXPECT_EQ(path_exists(".\\" + narrow(c.name)), c.exists) << to_utf8_name(c.name);
    }
}

TEST_F(Links, WhatOpeningAndTheDirectoryEntryShow)
{
    // Windows shows a link as a reparse point (0x400) with a name-surrogate
    // tag when it is not followed. Wine shows the target instead: a link
    // to a file opens as the file (0x20, tag 0) either way, and a link to
    // a directory opens as the directory (0x10); only its directory entry
    // says 0x410, with dwReserved0 0, so it does not count as a link. A
    // dangling link fails to open with 2 and FindFirstFileExW finds nothing
    // (error 18, where a missing name gives 2); a loop fails with 1921.
    ASSERT_TRUE(SetCurrentDirectoryW(links_.c_str()));
    for (bool follow : {true, false}) {
        auto file = query_file_info(".\\link-to-file", follow, win32_file_system());
        ASSERT_TRUE(file.has_value()) << follow;
        EXPECT_EQ(file->attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        auto dir = query_file_info(".\\link-to-dir", follow, win32_file_system());
        ASSERT_TRUE(dir.has_value()) << follow;
        EXPECT_NE(dir->attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        if (under_wine()) {
            EXPECT_EQ(*file, (FileInfo{FILE_ATTRIBUTE_ARCHIVE, 0}));
            EXPECT_EQ(dir->attributes & KIND_BITS, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        } else if (!follow) {
            EXPECT_TRUE(is_link(*file));
            EXPECT_TRUE(is_link(*dir));
        }

        EXPECT_EQ(query_file_info(".\\dangling", follow, win32_file_system()).error(), IoError::os(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(query_file_info(".\\loop", follow, win32_file_system()).error(), IoError::os(ERROR_CANT_RESOLVE_FILENAME));
    }

    // The directory entry, read by the fallback's own call with the
    // extended-length form that a relative name becomes.
    auto entry = [](const char* relative) {
        auto os_form = path_for_os(relative, win32_file_system());
        EXPECT_TRUE(os_form.has_value());
        EXPECT_TRUE(wide(*os_form).starts_with(L"\\\\?\\"));
        return win32_file_system().find_file_info(os_form->c_str());
    };
    auto file_entry = entry(".\\link-to-file");
    ASSERT_TRUE(file_entry.has_value());
    EXPECT_EQ(file_entry->attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    auto dir_entry = entry(".\\link-to-dir");
    ASSERT_TRUE(dir_entry.has_value());
    EXPECT_NE(dir_entry->attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    if (under_wine()) {
        EXPECT_EQ(*file_entry, (FileInfo{FILE_ATTRIBUTE_ARCHIVE, 0}));
        EXPECT_EQ(*dir_entry, (FileInfo{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0}));
    } else {
        EXPECT_TRUE(is_link(*file_entry));
        EXPECT_TRUE(is_link(*dir_entry));
    }
    EXPECT_FALSE(entry(".\\dangling").has_value());
    EXPECT_FALSE(entry(".\\missing.txt").has_value());
    auto plain = entry(".\\target.txt");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, (FileInfo{FILE_ATTRIBUTE_ARCHIVE, 0}));
}

TEST_F(Links, CopiesThroughALinkButNeverOntoOne)
{
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
    auto copied = copy_file(narrow(link(L"link-to-file")), ".\\copy.txt");
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(read_file(at(L"copy.txt")), "target bytes");

    // A dangling link holds its name: the copy is refused, and nothing
    // appears where the link points.
    ASSERT_TRUE(SetCurrentDirectoryW(links_.c_str()));
    auto onto = copy_file(narrow(at(L"copy.txt")), ".\\dangling");
    ASSERT_FALSE(onto.has_value());
    EXPECT_EQ(onto.error(), IoError::os(ERROR_FILE_EXISTS));
    EXPECT_FALSE(path_exists(".\\missing.txt"));
    EXPECT_FALSE(path_exists(".\\dangling"));
}

// hold_file, started as a child: it holds a file open without sharing
// until this object goes.
class FileHolder {
public:
    explicit FileHolder(const std::wstring& path)
    {
        std::wstring program = environment_path(L"TOVEL_HOLD_FILE");
        if (program.empty()) {
            ADD_FAILURE() << "TOVEL_HOLD_FILE names no hold_file program";
            return;
        }
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out_write = nullptr, in_read = nullptr;
        if (!CreatePipe(&out_read_, &out_write, &inherit, 0) || !CreatePipe(&in_read, &in_write_, &inherit, 0)) {
            ADD_FAILURE() << "CreatePipe: " << GetLastError();
            return;
        }
        SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in_read;
        startup.hStdOutput = out_write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring command = tovel::testing::quote_argument(program) + L" " + tovel::testing::quote_argument(path);
        BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                      &process_);
        DWORD error = GetLastError();
        CloseHandle(out_write);
        CloseHandle(in_read);
        if (!started) {
            ADD_FAILURE() << "cannot start hold_file: " << error;
            return;
        }
        std::string said;
        char c;
        DWORD n = 0;
        while (said.size() < 64 && ReadFile(out_read_, &c, 1, &n, nullptr) && n == 1 && c != '\n')
            if (c != '\r')  // its standard output is in text mode
                said += c;
        held_ = said == "held";
        if (!held_)
            ADD_FAILURE() << "hold_file said: " << said;
    }
    ~FileHolder()
    {
        if (in_write_)
            CloseHandle(in_write_);  // its input ends: it lets go
        if (process_.hProcess) {
            if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0)
                TerminateProcess(process_.hProcess, 1);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        if (out_read_)
            CloseHandle(out_read_);
    }
    bool held() const { return held_; }

private:
    HANDLE out_read_ = nullptr, in_write_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool held_ = false;
};

TEST_F(FileSystem, AFileAnotherProgramHoldsWithoutSharing)
{
    write_file(at(L"locked.txt"), "locked bytes");
    FileHolder holder(at(L"locked.txt"));
    ASSERT_TRUE(holder.held());

    // Proof that it is held: nobody else can open it for reading.
    HANDLE reader = CreateFileW(at(L"locked.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    DWORD reader_error = GetLastError();
    if (reader != INVALID_HANDLE_VALUE)
        CloseHandle(reader);
    ASSERT_EQ(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reader_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    // It still exists: an open without access is not refused (Wine as
    // Windows), and were it refused, its directory entry would be read.
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
    EXPECT_TRUE(path_exists(narrow(at(L"locked.txt"))));
    EXPECT_TRUE(path_exists(".\\locked.txt"));
    auto info = query_file_info(".\\locked.txt", true, win32_file_system());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (FileInfo{FILE_ATTRIBUTE_ARCHIVE, 0}));

    // Copying it fails with the sharing violation and leaves nothing.
    auto copied = copy_file(".\\locked.txt", ".\\copy.txt");
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), IoError::os(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(path_exists(".\\copy.txt"));
}

// The routine CopyFileExW is given, called as Windows calls it (Wine never
// does): it counts the main stream and cancels once the flag is set.
TEST(CopyProgress, CountsTheMainStreamAndCancelsOnceTheFlagIsSet)
{
    BOOL cancel = FALSE;
    CopyProgress progress(&cancel, nullptr);
    LARGE_INTEGER total{}, transferred{}, stream_size{}, stream_done{};
    total.QuadPart = 300;
    transferred.QuadPart = 250;
    stream_size.QuadPart = 200;
    stream_done.QuadPart = 150;

    EXPECT_EQ(copy_progress(total, transferred, stream_size, stream_done, 1, CALLBACK_CHUNK_FINISHED, nullptr,
                            nullptr, &progress),
              static_cast<DWORD>(PROGRESS_CONTINUE));
    EXPECT_EQ(progress.copied(), 150u);

    stream_done.QuadPart = 40;
    EXPECT_EQ(copy_progress(total, transferred, stream_size, stream_done, 2, CALLBACK_CHUNK_FINISHED, nullptr,
                            nullptr, &progress),
              static_cast<DWORD>(PROGRESS_CONTINUE));
    EXPECT_EQ(progress.copied(), 150u);

    cancel = TRUE;
    EXPECT_EQ(copy_progress(total, transferred, stream_size, stream_done, 1, CALLBACK_CHUNK_FINISHED, nullptr,
                            nullptr, &progress),
              static_cast<DWORD>(PROGRESS_CANCEL));
}

}  // namespace
}  // namespace tovel
