// The Win32 file operations on real files in a fresh temporary folder.
#include <gtest/gtest.h>

#include <string>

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

TEST(CopyProgress, RecordsTheMainStreamOnly)
{
    LONGLONG counter = 0;
    LARGE_INTEGER total{}, transferred{}, stream_size{}, stream_done{};
    total.QuadPart = 300;
    transferred.QuadPart = 250;
    stream_size.QuadPart = 200;
    stream_done.QuadPart = 150;

    EXPECT_EQ(copy_progress(total, transferred, stream_size, stream_done, 1, CALLBACK_CHUNK_FINISHED, nullptr,
                            nullptr, &counter),
              static_cast<DWORD>(PROGRESS_CONTINUE));
    EXPECT_EQ(counter, 150);

    stream_done.QuadPart = 40;
    EXPECT_EQ(copy_progress(total, transferred, stream_size, stream_done, 2, CALLBACK_CHUNK_FINISHED, nullptr,
                            nullptr, &counter),
              static_cast<DWORD>(PROGRESS_CONTINUE));
    EXPECT_EQ(counter, 150);
}

}  // namespace
}  // namespace tovel
