// Starting a program as a child with its standard streams where a test
// wants them, and collecting what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // A console of the child's own (hidden), which the test may attach to
    // and send console events in; its streams stay where they are asked.
    bool own_console = false;
    // With a gate: standard output (a pipe) holds held_bytes and is read
    // only once the gate opens, so the write that goes past those bytes
    // waits until then.
    const class OutputGate* gate = nullptr;
    std::size_t held_bytes = 0;
};

// Lets several children go on at one moment: each one's standard output is
// read, and its waiting write completes, when the gate opens.
class OutputGate {
public:
    OutputGate();
    ~OutputGate();
    OutputGate(const OutputGate&) = delete;
    OutputGate& operator=(const OutputGate&) = delete;
    void open() const;
    bool is_open() const;
    void* event() const { return event_; }

private:
    void* event_;
};

struct ChildResult {
    std::uint32_t status = 0;
    std::string out;  // the exact bytes
    std::string err;
    std::uint64_t milliseconds = 0;  // from the start to the end of the child
};

// A child started, with its streams read while it runs. A failure to start
// fails the calling test.
class RunningChild {
public:
    explicit RunningChild(const ChildOptions& options);
    ~RunningChild();  // waits for the end, if wait() has not
    RunningChild(RunningChild&&) noexcept;
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    RunningChild& operator=(RunningChild&&) = delete;

    // The process id, 0 when the child could not start.
    std::uint32_t id() const;
    // With a gate: whether the child has written past its held bytes, and so
    // waits for the gate.
    bool waits_at_gate();
    bool has_ended() const;
    // Waits for the end and collects what the child wrote, once. A child
    // still running after a minute fails the calling test and is ended.
    ChildResult wait();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs the child to its end.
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
