// The console writer and the thread set-up inside the test process, over
// real handles.
#include <gtest/gtest.h>

#include <string>

#include "windows/console.h"
#include "windows/process.h"
#include "windows/win32.h"

namespace tovel {
namespace {

// A pipe put in place of one of the process's standard handles.
class RedirectedStream {
public:
    // saved_ must be read before the body replaces the handle, or the destructor would put back
    // the pipe.
    explicit RedirectedStream(DWORD id) : id_(id), saved_(GetStdHandle(id))
    {
        EXPECT_TRUE(CreatePipe(&read_, &write_, nullptr, 0));
        SetStdHandle(id_, write_);
    }
    ~RedirectedStream()
    {
        // The old handle goes back before the pipe closes, so the standard handle never names a
        // closed one.
        SetStdHandle(id_, saved_);
        CloseHandle(write_);
        CloseHandle(read_);
    }
    RedirectedStream(const RedirectedStream&) = delete;
    RedirectedStream& operator=(const RedirectedStream&) = delete;

    // What has arrived so far, without waiting for more.
    std::string arrived()
    {
        std::string bytes;
        DWORD available = 0;
        // This object keeps the write end open, so ReadFile on an empty pipe would block. It is
        // called only once the peek has counted waiting bytes, and asks for no more than that
        // count.
        while (PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!ReadFile(read_, chunk.data(), available, &got, nullptr))
                break;
            bytes.append(chunk, 0, got);
        }
        return bytes;
    }

private:
    DWORD id_;
    HANDLE saved_;
    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
};

TEST(ConsoleWin32, LinesReachAPipeAsTheirBytesAndTextWithoutALineFeedWaits)
{
    RedirectedStream out(STD_OUTPUT_HANDLE);
    write_out("\xE2\x9C\x93 Copied: caf\xC3\xA9.txt\n");
    EXPECT_EQ(out.arrived(), "\xE2\x9C\x93 Copied: caf\xC3\xA9.txt\n");
    write_out("Found 2 ");
    write_out("file(s)");
    // Neither piece had a line feed, so both are still held.
    EXPECT_EQ(out.arrived(), "");
    // The line feed releases the two held pieces with the end of their line; what follows it waits
    // for the flush.
    write_out(" in clipboard:\n  - C:\\a");
    EXPECT_EQ(out.arrived(), "Found 2 file(s) in clipboard:\n");
    ASSERT_TRUE(flush_out().has_value());
    EXPECT_EQ(out.arrived(), "  - C:\\a");
}

TEST(ConsoleWin32, StandardErrorIsWrittenAtOnce)
{
    RedirectedStream err(STD_ERROR_HANDLE);
    write_err("Failed to copy '");
    EXPECT_EQ(err.arrived(), "Failed to copy '");
    write_err_best_effort("x\n");
    EXPECT_EQ(err.arrived(), "x\n");
}

TEST(ConsoleWin32, WithoutAStandardOutputHandleTheTextVanishes)
{
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    write_out("line\n");
    write_out("held");
    // The flush succeeds with nowhere to write, and must also drop "held", or it would come out in
    // front of "next" below.
    EXPECT_TRUE(flush_out().has_value());
    SetStdHandle(STD_OUTPUT_HANDLE, saved);

    // Nothing of it is left to come out later.
    RedirectedStream out(STD_OUTPUT_HANDLE);
    write_out("next\n");
    EXPECT_EQ(out.arrived(), "next\n");
}

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

TEST(ProcessFrame, TheMainThreadIsNamedAndKeepsStackInReserve)
{
    prepare_main_thread();

    ULONG guarantee = 0;  // 0 asks without changing it
    ASSERT_TRUE(SetThreadStackGuarantee(&guarantee));
    // 20480 bytes is 20 KiB, five pages of 4 KiB.
    EXPECT_EQ(guarantee, 20480u);

    // Looked up at run time, so the test program still loads where kernel32 lacks the function;
    // the assertion then reports it.
    auto get = reinterpret_cast<GetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "GetThreadDescription")));
    ASSERT_NE(get, nullptr);
    PWSTR name = nullptr;
    ASSERT_TRUE(SUCCEEDED(get(GetCurrentThread(), &name)));
    EXPECT_EQ(std::wstring(name), L"main");
    // GetThreadDescription allocates the string and leaves it to the caller to free with
    // LocalFree.
    LocalFree(name);
}

TEST(ProcessFrame, WithoutSetThreadDescriptionAStandInFails)
{
    // Two ways for the lookup to fail: a loaded module without that export, and a module that is
    // not loaded.
    for (const char* module : {"ntdll", "no_such_module_here"}) {
        ThreadDescriptionSetter set = find_set_thread_description(module);
        ASSERT_NE(set, nullptr);
        // Cleared so that the error checked below can only come from the call to set.
        SetLastError(0);
        // The HRESULT form of ERROR_CALL_NOT_IMPLEMENTED: 0x8007 marks a Win32 error and 0x78 is
        // its code, 120.
        EXPECT_EQ(static_cast<unsigned long>(set(GetCurrentThread(), L"other")), 0x80070078ul) << module;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED)) << module;
    }
}

}  // namespace
}  // namespace tovel
