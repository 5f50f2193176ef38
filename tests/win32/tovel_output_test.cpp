// tovel.exe itself: the bytes it writes to files and pipes, and how a
// failed write or a missing handle ends or does not end the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "clipboard_files.h"
#include "windows/win32.h"

namespace tovel::testing {
namespace {

const std::string BANNER = "Tovel - Clipboard File Copier\n"
                           "---------------------------------------------------------------------------\n"
                           "\n"
                           "Checking Windows clipboard for files...\n";

// A fresh folder under the temporary folder with a source folder and an
// empty destination; removed with everything in it.
class Folders {
public:
    Folders()
    {
        wchar_t temp[MAX_PATH + 1];
        EXPECT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        static int counter = 0;
        root_ = std::wstring(temp) + L"tovel-con-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter);
        EXPECT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
        EXPECT_TRUE(CreateDirectoryW(source().c_str(), nullptr));
        EXPECT_TRUE(CreateDirectoryW(destination().c_str(), nullptr));
    }
    ~Folders()
    {
        for (const auto& dir : {source(), destination()}) {
            for (const auto& name : files_in(dir))
                DeleteFileW((dir + L"\\" + name).c_str());
            RemoveDirectoryW(dir.c_str());
        }
        RemoveDirectoryW(root_.c_str());
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    std::wstring source() const { return root_ + L"\\src"; }
    std::wstring destination() const { return root_ + L"\\dest"; }

    // A file in the source folder holding its own name; gives its path.
    std::wstring add_source(const std::wstring& name)
    {
        std::wstring path = source() + L"\\" + name;
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        std::string content = to_utf8(name);
        DWORD written = 0;
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(h);
        return path;
    }

    static std::vector<std::wstring> files_in(const std::wstring& dir)
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::wstring> copies() const { return files_in(destination()); }

private:
    std::wstring root_;
};

ChildResult run_tovel(const Folders& folders, StreamTarget out, StreamTarget err)
{
    return run_child({quote_argument(tovel_exe()), folders.destination(), out, err});
}

class TovelOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = folders.add_source(L"a.txt");
        cafe = folders.add_source(L"caf\u00E9 \u65E5\u672C.txt");
        missing = folders.source() + L"\\missing.txt";
    }

    // The report of a run over a and cafe into the destination.
    std::string listing_of(const std::vector<std::wstring>& files) const
    {
        std::string text = BANNER + "Found " + std::to_string(files.size()) + " file(s) in clipboard:\n";
        for (const auto& f : files)
            text += "  - " + to_utf8(f) + "\n";
        return text + "\nCopying to: " + to_utf8(folders.destination()) + "\n";
    }

    Folders folders;
    std::wstring a, cafe, missing;
};

TEST_F(TovelOutput, AFileAndAPipeGetTheExactUtf8Bytes)
{
    ASSERT_TRUE(set_clipboard_files({a, cafe}));
    for (StreamTarget target : {StreamTarget::file, StreamTarget::pipe}) {
        Folders fresh;  // an empty destination each time
        ChildResult r = run_child({quote_argument(tovel_exe()), fresh.destination(), target, StreamTarget::pipe});
        EXPECT_EQ(r.out, BANNER + "Found 2 file(s) in clipboard:\n"
                                  "  - " + to_utf8(a) + "\n"
                                  "  - " + to_utf8(folders.source()) + "\\caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt\n"
                                  "\n"
                                  "Copying to: " + to_utf8(fresh.destination()) + "\n"
                                  "\xE2\x9C\x93 Copied: a.txt\n"
                                  "\xE2\x9C\x93 Copied: caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt\n");
        EXPECT_EQ(r.out.find('\r'), std::string::npos);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(Folders::files_in(fresh.destination()),
                  (std::vector<std::wstring>{L"a.txt", L"caf\u00E9 \u65E5\u672C.txt"}));
    }
}

TEST_F(TovelOutput, AStandardOutputWhoseReaderHasGoneStopsTheRun)
{
    ASSERT_TRUE(set_clipboard_files({a, cafe}));
    SystemError broken = broken_pipe_error();
    ChildResult r = run_tovel(folders, StreamTarget::closed_pipe, StreamTarget::pipe);
    EXPECT_EQ(r.err, "failed printing to stdout: " + broken.message + " (os error " + std::to_string(broken.code) +
                         ")\n");
    EXPECT_EQ(r.status, 101u);
    EXPECT_TRUE(folders.copies().empty());
}

TEST_F(TovelOutput, AStandardErrorWhoseReaderHasGoneStopsTheRunBeforeTheNextFile)
{
    ASSERT_TRUE(set_clipboard_files({missing, a}));
    ChildResult r = run_tovel(folders, StreamTarget::pipe, StreamTarget::closed_pipe);
    // The first file's failure line cannot be written: a is never copied.
    EXPECT_EQ(r.out, listing_of({missing, a}));
    EXPECT_EQ(r.status, 101u);
    EXPECT_TRUE(folders.copies().empty());
}

TEST_F(TovelOutput, WithoutAStandardOutputHandleTheRunGoesToItsEnd)
{
    ASSERT_TRUE(set_clipboard_files({missing, a}));
    ChildResult r = run_tovel(folders, StreamTarget::none, StreamTarget::pipe);
    EXPECT_EQ(r.err, "Failed to copy '" + to_utf8(missing) + "': Source file does not exist: " + to_utf8(missing) +
                         "\n");
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(folders.copies(), std::vector<std::wstring>{L"a.txt"});
}

TEST_F(TovelOutput, WithoutAnyStandardHandleTheRunGoesToItsEnd)
{
    ASSERT_TRUE(set_clipboard_files({missing, a}));
    ChildResult r = run_tovel(folders, StreamTarget::none, StreamTarget::none);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(folders.copies(), std::vector<std::wstring>{L"a.txt"});
}

}  // namespace
}  // namespace tovel::testing
