// tovel.exe itself: the bytes it writes to files and pipes, and how a
// failed write or a missing handle ends or does not end the run.
#include <gtest/gtest.h>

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

// A fresh folder under the temporary folder with a source folder and an
// empty destination; removed with everything in it.
class Folders {
public:
    Folders()
    {
        EXPECT_TRUE(CreateDirectoryW(source().c_str(), nullptr));
        EXPECT_TRUE(CreateDirectoryW(destination().c_str(), nullptr));
    }

    std::wstring source() const { return root_.path() + L"\\src"; }
    std::wstring destination() const { return root_.path() + L"\\dest"; }

    // A file in the source folder holding its own name; gives its path.
    std::wstring add_source(const std::wstring& name)
    {
        std::wstring path = source() + L"\\" + name;
        write_file(path, to_utf8(name));
        return path;
    }

    std::vector<std::wstring> copies() const { return names_in(destination()); }

private:
    TempFolder root_{L"tovel-con"};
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
    ASSERT_EQ(shared_clipboard().set_files({a, cafe}), 0u);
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
        EXPECT_EQ(fresh.copies(), (std::vector<std::wstring>{L"a.txt", L"caf\u00E9 \u65E5\u672C.txt"}));
    }
}

TEST_F(TovelOutput, AStandardOutputWhoseReaderHasGoneStopsTheRun)
{
    ASSERT_EQ(shared_clipboard().set_files({a, cafe}), 0u);
    SystemError broken = broken_pipe_error();
    ChildResult r = run_tovel(folders, StreamTarget::closed_pipe, StreamTarget::pipe);
    EXPECT_EQ(r.err, "failed printing to stdout: " + broken.message + " (os error " + std::to_string(broken.code) +
                         ")\n");
    EXPECT_EQ(r.status, 101u);
    EXPECT_TRUE(folders.copies().empty());
}

TEST_F(TovelOutput, AStandardErrorWhoseReaderHasGoneStopsTheRunBeforeTheNextFile)
{
    ASSERT_EQ(shared_clipboard().set_files({missing, a}), 0u);
    ChildResult r = run_tovel(folders, StreamTarget::pipe, StreamTarget::closed_pipe);
    // The first file's failure line cannot be written: a is never copied.
    EXPECT_EQ(r.out, listing_of({missing, a}));
    EXPECT_EQ(r.status, 101u);
    EXPECT_TRUE(folders.copies().empty());
}

TEST_F(TovelOutput, WithoutStandardHandlesTheRunGoesToItsEnd)
{
    ASSERT_EQ(shared_clipboard().set_files({missing, a}), 0u);
    const std::string failure_line =
        "Failed to copy '" + to_utf8(missing) + "': Source file does not exist: " + to_utf8(missing) + "\n";
    struct Case {
        const char* what;
        StreamTarget err;
        std::string err_bytes;  // what the test reads of standard error
    };
    const Case cases[] = {
        {"no standard output handle", StreamTarget::pipe, failure_line},
        {"no standard handle at all", StreamTarget::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folders fresh;  // an empty destination each time
        ChildResult r = run_child({quote_argument(tovel_exe()), fresh.destination(), StreamTarget::none, c.err});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err_bytes);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(fresh.copies(), std::vector<std::wstring>{L"a.txt"});
    }
}

}  // namespace
}  // namespace tovel::testing
