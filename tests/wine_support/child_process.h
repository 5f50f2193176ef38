// Starting a program as a child with its standard streams where a test
// wants them, and collecting what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovel::testing {

enum class StreamTarget {
    pipe,         // read by the test
    file,         // a fresh temporary file, read back after the end
    closed_pipe,  // a pipe whose read end is closed before the child starts
    none,         // the child gets no handle (NULL)
};

struct ChildOptions {
    std::wstring command_line;
    std::wstring directory;  // empty: the test's own
    StreamTarget out = StreamTarget::pipe;
    StreamTarget err = StreamTarget::pipe;
};

struct ChildResult {
    std::uint32_t status = 0;
    std::string out;  // the exact bytes
    std::string err;
    std::uint64_t milliseconds = 0;  // from the start to the end of the child
};

// Runs the child to its end; a failure to start fails the calling test, and
// so does a child still running after a minute (it is then ended).
ChildResult run_child(const ChildOptions& options);

// The error a write to a pipe whose reader has gone gives here, and the
// system's text for it, as the test process sees them.
struct SystemError {
    std::int32_t code;
    std::string message;  // trailing white space removed
};
SystemError broken_pipe_error();

std::wstring quote_argument(std::wstring_view argument);

// A Windows path for a program path the build gives (a Unix path under Wine).
std::wstring windows_path(const char* build_path);

// Paths of the programs under test, from the command line.
std::wstring& tovel_exe();
std::wstring& frame_probe_exe();

}  // namespace tovel::testing
