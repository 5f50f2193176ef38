/*
 * Starts a child process with its output streams wired to pipes, files, a pipe without a reader or
 * nothing, and gathers its bytes, exit status and run time. The constructor prepares both streams,
 * starts the process, then closes this side's copies of the child's handles and starts a reader
 * thread for each pipe that is read, so that without a gate a full pipe does not stall the child.
 * wait() waits for the process first, joins the readers second and then moves the bytes out. The
 * reader threads point into the heap-allocated State, so a RunningChild can be moved while they
 * run.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "text.h"
#include "windows/win32.h"

namespace tovel::testing {
namespace {

// Owns one kernel handle. Null and INVALID_HANDLE_VALUE both count as holding nothing, because
// CreateFileW reports failure by the second.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    OwnedHandle(OwnedHandle&& other) noexcept : h_(other.release()) {}
    // The other side lets go before this one resets, so moving a handle onto itself keeps it: h_
    // is already null when reset() looks for something to close.
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~OwnedHandle() { reset(nullptr); }
    HANDLE get() const { return h_; }
    HANDLE release()
    {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h)
    {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// A pipe ends when its last write handle is closed, which makes ReadFile fail; a file ends with a
// successful read of 0 bytes. The loop stops on either.
std::string read_all(HANDLE h)
{
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

// One standard stream of the child: the handle it gets, and how the test
// reads what it wrote.
struct ChildStream {
    StreamTarget target;
    const OutputGate* gate = nullptr;  // read only once it opens
    std::size_t held_bytes = 0;
    OwnedHandle child_end;
    OwnedHandle our_end;  // pipe read end, or the file
    std::wstring file_name;
    std::string bytes;
    std::thread reader;

    void prepare()
    {
        // The child receives its stream handles by inheritance, so they must be created
        // inheritable.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        switch (target) {
        case StreamTarget::pipe:
        case StreamTarget::closed_pipe: {
            HANDLE read = nullptr, write = nullptr;
            // With a gate the pipe is asked for held_bytes of room, so that a write past them
            // blocks; a size of 0 leaves the choice to the system.
            ASSERT_TRUE(CreatePipe(&read, &write, &inherit, gate ? static_cast<DWORD>(held_bytes) : 0));
            child_end.reset(write);
            our_end.reset(read);
            // The read end stays out of the child. If the child held a copy, the pipe would still
            // have a reader after the test closed its own.
            SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
            if (target == StreamTarget::closed_pipe)
                our_end.reset(nullptr);
            break;
        }
        case StreamTarget::file: {
            wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
            ASSERT_NE(GetTempPathW(MAX_PATH + 1, dir), 0u);
            // Given 0, GetTempFileNameW picks an unused name and creates the file, so the open
            // below needs CREATE_ALWAYS rather than CREATE_NEW.
            ASSERT_NE(GetTempFileNameW(dir, L"con", 0, name), 0u);
            file_name = name;
            HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            child_end.reset(file);
            break;
        }
        case StreamTarget::none:
            break;
        }
    }

    // Runs after CreateProcessW, whether or not that succeeded. As long as this process held a
    // write end, read_all would not see the pipe end and finish() would hang in its join.
    void start_reading()
    {
        child_end.reset(nullptr);  // only the child writes now
        if (target == StreamTarget::pipe)
            reader = std::thread([this] {
                if (gate)
                    WaitForSingleObject(gate->event(), INFINITE);
                bytes = read_all(our_end.get());
            });
    }

    // A write that does not fit waits in the pipe, and its bytes count as
    // available.
    bool waits_at_gate()
    {
        DWORD available = 0;
        return gate && PeekNamedPipe(our_end.get(), nullptr, 0, nullptr, &available, nullptr) &&
               available > held_bytes;
    }

    // Call it once the process is over. The join comes before anyone takes bytes, since the reader
    // thread fills that string.
    void finish()
    {
        if (reader.joinable())
            reader.join();
        if (target == StreamTarget::file) {
            // Sharing for writing lets this open succeed even if some other process still has the
            // file open for writing.
            OwnedHandle file(CreateFileW(file_name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            EXPECT_NE(file.get(), INVALID_HANDLE_VALUE);
            bytes = read_all(file.get());
            file.reset(nullptr);
            DeleteFileW(file_name.c_str());
        }
    }
};

}  // namespace

struct RunningChild::State {
    ChildStream out;
    ChildStream err;
    OwnedHandle process;
    std::uint32_t id = 0;
    ULONGLONG start = 0;
    // Set as wait() begins, so that the destructor does not wait again and a second wait() is
    // reported.
    bool waited = false;
};

// The braces fill State and ChildStream by position, so a field added or moved in either must be
// matched here. Only standard output gets the gate.
RunningChild::RunningChild(const ChildOptions& options)
    : state_(new State{{options.out, options.gate, options.held_bytes, {}, {}, {}, {}, {}},
                       {options.err, nullptr, 0, {}, {}, {}, {}, {}},
                       {},
                       0,
                       0,
                       false})
{
    ChildStream& out = state_->out;
    ChildStream& err = state_->err;
    out.prepare();
    err.prepare();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // With this flag the child takes the three handles below as they are, so a null one for
    // StreamTarget::none really means no handle.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out.child_end.get();
    startup.hStdError = err.child_end.get();
    DWORD flags = 0;
    if (options.own_console) {
        flags |= CREATE_NEW_CONSOLE;
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line buffer, so it gets a private copy.
    std::wstring command_line = options.command_line;
    state_->start = GetTickCount64();
    BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                  options.directory.empty() ? nullptr : options.directory.c_str(), &startup,
                                  &process);
    // Taken before start_reading(), whose CloseHandle calls could replace the error.
    DWORD error = GetLastError();
    out.start_reading();
    err.start_reading();
    if (!started) {
        ADD_FAILURE() << "could not start the child: error " << error;
        // The process handle stays null here: has_ended() then gives true, and wait() skips the
        // process and leaves the status at 0.
        return;
    }
    CloseHandle(process.hThread);
    state_->process.reset(process.hProcess);
    state_->id = process.dwProcessId;
}

RunningChild::RunningChild(RunningChild&&) noexcept = default;

RunningChild::~RunningChild()
{
    // state_ is null after a move. Otherwise wait() must run, because destroying a std::thread
    // that is still joinable terminates the whole test program.
    if (state_ && !state_->waited)
        (void)wait();
}

std::uint32_t RunningChild::id() const { return state_->id; }

bool RunningChild::waits_at_gate() { return state_->out.waits_at_gate(); }

bool RunningChild::has_ended() const
{
    return state_->process.get() == nullptr || WaitForSingleObject(state_->process.get(), 0) == WAIT_OBJECT_0;
}

// A manual-reset event, shut at first. One SetEvent releases every reader waiting on it, and it
// stays set, so is_open() can probe it without shutting it again.
OutputGate::OutputGate() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { EXPECT_NE(event_, nullptr); }
OutputGate::~OutputGate() { CloseHandle(event_); }
void OutputGate::open() const { SetEvent(event_); }
bool OutputGate::is_open() const { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

ChildResult RunningChild::wait()
{
    ChildResult result;
    if (state_->waited) {
        ADD_FAILURE() << "the child was waited for already";
        return result;
    }
    state_->waited = true;
    // Behind a shut gate the child could block on its write, and the reader would wait on the
    // event forever, so the gate is opened once the failure is noted.
    if (state_->out.gate && !state_->out.gate->is_open()) {
        ADD_FAILURE() << "waited for a child whose gate is shut";
        state_->out.gate->open();
    }
    HANDLE child = state_->process.get();
    if (child != nullptr) {
        if (WaitForSingleObject(child, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the child did not end within a minute";
            // Ended, so that its pipes close and the readers finish.
            TerminateProcess(child, 1);
            WaitForSingleObject(child, INFINITE);
        }
        result.milliseconds = GetTickCount64() - state_->start;
        DWORD status = 0;
        GetExitCodeProcess(child, &status);
        result.status = status;
    }
    state_->out.finish();
    state_->err.finish();
    result.out = std::move(state_->out.bytes);
    result.err = std::move(state_->err.bytes);
    return result;
}

ChildResult run_child(const ChildOptions& options) { return RunningChild(options).wait(); }

SystemError broken_pipe_error()
{
    HANDLE read = nullptr, write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    OwnedHandle writer(write);
    // The only reader must be gone before the write, or the byte would simply be buffered and no
    // error would arise.
    CloseHandle(read);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(write, "x", 1, &written, nullptr));
    auto code = static_cast<std::int32_t>(GetLastError());
    return {code, system_text(code)};
}

// The quotes keep a path with spaces together as one argument; the text between them is copied
// unchanged.
std::wstring quote_argument(std::wstring_view argument) { return L"\"" + std::wstring(argument) + L"\""; }

// Turns slashes into backslashes, then adds the drive if the path starts at the root: "/b/t.exe"
// becomes "Z:\b\t.exe", while "C:/b/t.exe" becomes "C:\b\t.exe".
std::wstring windows_path(const char* build_path)
{
    std::wstring path;
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a
    // different wide unit.
    for (const char* p = build_path; *p; ++p)
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    // Under Wine the build gives Unix paths, which drive Z: shows.
    if (!path.empty() && path[0] == L'\\')
        path = L"Z:" + path;
    return path;
}

// Gives a writable reference: the path is empty until a caller assigns it, and every later call
// sees that value.
std::wstring& tovel_exe()
{
    static std::wstring path;
    return path;
}

std::wstring& frame_probe_exe()
{
    static std::wstring path;
    return path;
}

}  // namespace tovel::testing
