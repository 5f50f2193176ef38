// A small program with the process frame, for the tests to start as a
// child: each mode ends the process in one of the frame's ways.
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

#include "windows/console.h"
#include "windows/process.h"
#include "windows/win32.h"

namespace {

// Never end: the stack overflows. Called through a volatile pointer so
// that the compiler keeps every frame. A large frame is probed page by page
// before the stack pointer moves, so its overflow is found with the stack
// pointer still far from the end; a small one's at the very end.
template <std::size_t FrameBytes>
int recurse(int depth);
template <std::size_t FrameBytes>
int (*volatile recurse_again)(int) = recurse<FrameBytes>;
template <std::size_t FrameBytes>
int recurse(int depth)
{
    volatile char frame[FrameBytes];
    frame[0] = static_cast<char>(depth);
    return recurse_again<FrameBytes>(depth + 1) + frame[0];
}

// An exception that nothing handles ends the process with its code, with no
// crash report or debugger (which would write to standard error too).
LONG WINAPI end_without_report(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

std::size_t size_argument(const wchar_t* text) { return std::wcstoull(text, nullptr, 10); }

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    tovel::prepare_main_thread();
    std::wstring mode = argc > 1 ? argv[1] : L"";

    SetUnhandledExceptionFilter(end_without_report);
    if (mode == L"overflow")
        return recurse<512>(0);
    if (mode == L"overflow_in_large_frames")
        return recurse<64 * 1024>(0);
    if (mode == L"new" && argc > 2) {
        char* volatile p = new char[size_argument(argv[2])];
        p[0] = 1;
    }
    if (mode == L"vector" && argc > 2) {
        std::vector<char> v(size_argument(argv[2]));
        tovel::write_out(std::to_string(v.size()));
    }
    if (mode == L"nothrow" && argc > 2) {
        char* p = new (std::nothrow) char[size_argument(argv[2])];
        tovel::write_out(p == nullptr ? "null\n" : "allocated\n");
    }
    if (mode == L"length") {
        std::string s;
        s.reserve(SIZE_MAX);
    }
    if (mode == L"at") {
        std::string s = "ab";
        tovel::write_out(std::string(1, s.at(s.size() + argc)));
    }
    if (mode == L"throw")
        throw std::runtime_error("nobody catches this");
    if (mode == L"bad_alloc")
        throw std::bad_alloc();
    if (mode == L"tail") {
        // Held in the buffer until the end of the process.
        tovel::write_out("line\n");
        tovel::write_out("tail without line feed");
        tovel::finish_process(7);
    }
    tovel::write_out("done\n");
    tovel::finish_process(0);
}
