// The ways the process frame ends a program, seen from outside: the exact
// bytes on standard error and the status.
#include <gtest/gtest.h>

#include "child_process.h"

namespace tovel::testing {
namespace {

ChildResult run_probe(const std::wstring& arguments)
{
    return run_child({quote_argument(frame_probe_exe()) + L" " + arguments, {}, StreamTarget::pipe, StreamTarget::pipe});
}

// The handler writes its line and passes the exception on, which ends the
// process with the exception's code. Wine keeps a single page below the
// guard page (whatever SetThreadStackGuarantee asked): after an overflow in
// small frames it runs the handler there, but its own search for a further
// handler then overflows again, and Wine kills the process without an exit
// code (the parent sees 0). An overflow found in a large frame leaves the
// dispatch room to reach the end, on Windows and Wine alike.
TEST(FrameEnd, StackOverflow)
{
    struct Case {
        const wchar_t* mode;
        bool dispatch_has_room;
    };
    for (const Case& c : {Case{L"overflow", false}, Case{L"overflow_in_large_frames", true}}) {
        ChildResult r = run_probe(c.mode);
        EXPECT_EQ(r.err, "\nthread 'main' has overflowed its stack\n") << c.mode;
        EXPECT_EQ(r.out, "") << c.mode;  // the probe never came back to say "done"
        if (c.dispatch_has_room) {
            EXPECT_EQ(r.status, 0xC00000FDu) << c.mode;
        }
    }
}

TEST(FrameEnd, OutOfMemoryNamesTheSizeAskedFor)
{
    for (const wchar_t* mode : {L"new", L"vector"}) {
        ChildResult r = run_probe(std::wstring(mode) + L" 4611686018427387904");
        EXPECT_EQ(r.err, "memory allocation of 4611686018427387904 bytes failed\n") << mode;
        EXPECT_EQ(r.status, 101u) << mode;
        EXPECT_EQ(r.out, "") << mode;
    }
}

TEST(FrameEnd, NothrowAllocationGivesNull)
{
    ChildResult r = run_probe(L"nothrow 4611686018427387904");
    EXPECT_EQ(r.out, "null\ndone\n");
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.err, "");
}

TEST(FrameEnd, AnExceptionNothingCatchesOrAMisuseOfTheLibrary)
{
    struct Case {
        const wchar_t* mode;
        const char* err;
    };
    for (const Case& c : {Case{L"throw", "fatal runtime error: unhandled exception\n"},
                          Case{L"bad_alloc", "fatal runtime error: memory allocation failed\n"},
                          // The library's own checks stop the program in place.
                          Case{L"length", "fatal runtime error: basic_string::_M_create\n"},
                          Case{L"at", "fatal runtime error: index out of range\n"}}) {
        ChildResult r = run_probe(c.mode);
        EXPECT_EQ(r.err, c.err) << c.mode;
        EXPECT_EQ(r.status, 101u) << c.mode;
    }
}

TEST(FrameEnd, TheEndWritesOutWhatIsHeldAndExitsWithTheStatus)
{
    ChildResult r = run_probe(L"tail");
    EXPECT_EQ(r.out, "line\ntail without line feed");
    EXPECT_EQ(r.status, 7u);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tovel::testing
