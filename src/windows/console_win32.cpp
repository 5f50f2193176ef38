/*
 * Binds the portable Console to the real Win32 and NT calls and supplies the terminal that the
 * progress line is drawn on. The free functions and the terminal's text output go through
 * console(), so they share its stream locks and standard output's buffer. The terminal asks
 * Windows directly for modes and sizes, and clears cells without passing through the writer. Its
 * columns() also records buffer size changes, so it has to run before size_change_noted() can
 * report one.
 */
#include <cstddef>
#include <new>
#include <utility>

#include "windows/console.h"
#include "windows/win32.h"

// ntdll's own entry points; the import library comes with mingw-w64.
extern "C" {
DECLSPEC_IMPORT LONG NTAPI NtWriteFile(HANDLE FileHandle, HANDLE Event, void* ApcRoutine, void* ApcContext,
                                       tovel::IoStatusBlock* IoStatusBlock, const void* Buffer, ULONG Length,
                                       LARGE_INTEGER* ByteOffset, ULONG* Key);
DECLSPEC_IMPORT ULONG NTAPI RtlNtStatusToDosError(LONG Status);
}

namespace tovel {
namespace {

// The system fills the block in through a bare pointer, so its layout must match the native one:
// on 64-bit, 16 bytes with information at offset 8.
static_assert(sizeof(IoStatusBlock) == 2 * sizeof(void*));
static_assert(offsetof(IoStatusBlock, information) == sizeof(void*));
// get_std_handle casts the id straight to DWORD, which is right only while these values agree.
static_assert(static_cast<DWORD>(StdStreamId::output) == STD_OUTPUT_HANDLE);
static_assert(static_cast<DWORD>(StdStreamId::error) == STD_ERROR_HANDLE);

class Win32ConsoleCalls final : public ConsoleCalls {
public:
    Win32ConsoleCalls()
    {
        InitializeCriticalSection(&out_lock_);
        InitializeCriticalSection(&err_lock_);
    }

    Handle get_std_handle(StdStreamId id) override { return GetStdHandle(static_cast<DWORD>(id)); }
    std::uint32_t last_error() override { return GetLastError(); }
    bool get_console_mode(Handle h) override
    {
        // The call succeeds only for a console handle, so its success is the answer and the mode
        // is dropped. For a file or pipe it fails, and stream_write then sends the bytes
        // unconverted.
        DWORD mode = 0;
        return GetConsoleMode(h, &mode) != FALSE;
    }
    std::uint32_t get_console_output_cp() override { return GetConsoleOutputCP(); }
    std::int32_t nt_write_file(Handle h, IoStatusBlock& block, const char* data, std::uint32_t length) override
    {
        // With no event given, a pending write signals the handle itself, which is what raw_write
        // then waits on. The block must outlive the write.
        return NtWriteFile(h, nullptr, nullptr, nullptr, &block, data, length, nullptr, nullptr);
    }
    void wait_for_single_object(Handle h) override { WaitForSingleObject(h, INFINITE); }
    std::uint32_t rtl_nt_status_to_dos_error(std::int32_t status) override
    {
        return RtlNtStatusToDosError(status);
    }
    int multi_byte_to_wide_char(std::string_view utf8, char16_t* units, int capacity) override
    {
        // With an explicit length no terminator is added. Units never outnumber bytes (3 bytes
        // make 1 unit, 4 make 2), so the caller's chunk of at most 4096 bytes fits its 4096 units.
        return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                   reinterpret_cast<wchar_t*>(units), capacity);
    }
    bool write_console_w(Handle h, const char16_t* units, std::uint32_t count, std::uint32_t& written) override
    {
        DWORD taken = 0;
        BOOL ok = WriteConsoleW(h, units, count, &taken, nullptr);
        written = taken;
        return ok != FALSE;
    }
    [[noreturn]] void exit_process(int status) override { ExitProcess(static_cast<UINT>(status)); }
    void lock(StdStreamId id) override { EnterCriticalSection(section(id)); }
    // Also succeeds when this thread already holds the lock, and then needs an unlock of its own.
    bool try_lock(StdStreamId id) override { return TryEnterCriticalSection(section(id)) != FALSE; }
    void unlock(StdStreamId id) override { LeaveCriticalSection(section(id)); }

private:
    // A critical section is re-entrant and keeps its owner and hold count.
    CRITICAL_SECTION* section(StdStreamId id) { return id == StdStreamId::output ? &out_lock_ : &err_lock_; }

    CRITICAL_SECTION out_lock_;
    CRITICAL_SECTION err_lock_;
};

// Members are built in order: calls, with its locks initialized, must come before the console that
// keeps a reference to it.
struct Streams {
    Win32ConsoleCalls calls;
    Console console{calls};
};

Console& console() { return process_lifetime<Streams>().console; }

class Win32StatusTerminal final : public StatusTerminal {
public:
    bool takes_status_line() override
    {
        DWORD mode = 0;
        return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
    }
    // A process has one console: standard output shows there when it is a
    // console too.
    bool shows_output() override
    {
        DWORD mode = 0;
        return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
    }
    ProgressClock::time_point now() override { return ProgressClock::now(); }
    // The window's width; a change of the buffer's size, which is what a
    // console rewraps its rows by, is noted on the way.
    std::size_t columns() override
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
            return 0;
        // The first call only records a size. Later, going from 120x300 to 100x300 sets the flag,
        // which stays set until it is read.
        if (seen_ && (info.dwSize.X != buffer_.X || info.dwSize.Y != buffer_.Y))
            size_changed_ = true;
        seen_ = true;
        buffer_ = info.dwSize;
        // Both window edges are inclusive: Left 0 and Right 119 make 120 columns.
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    // Reading clears the flag, so several changes between two reads are reported as one.
    bool size_change_noted() override { return std::exchange(size_changed_, false); }
    bool in_foreground() override { return true; }
    void write(std::string_view bytes) override { console().print_err_best_effort(bytes); }
    // With ENABLE_WRAP_AT_EOL_OUTPUT off for this write alone, so that the
    // shell finds the mode it left.
    void draw(std::string_view bytes) override
    {
        HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        // True only if this call switched wrapping off, so a mode that already lacked the flag is
        // left alone. For example, mode 7 becomes 5 for the write and is then set back to 7.
        bool clipped = GetConsoleMode(h, &mode) != FALSE && (mode & ENABLE_WRAP_AT_EOL_OUTPUT) != 0 &&
                       SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT)) != FALSE;
        console().print_err_best_effort(bytes);
        if (clipped)
            SetConsoleMode(h, mode);
    }
    // Blanks from the cursor to the buffer's end; the cursor stays.
    void clear_below() override
    {
        HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(h, &info))
            return;
        auto width = static_cast<DWORD>(info.dwSize.X);
        auto rows_below = static_cast<DWORD>(info.dwSize.Y - info.dwCursorPosition.Y);
        // rows_below includes the cursor's own row, so the cells left of the cursor are taken off.
        // In an 80x25 buffer with the cursor at column 10, row 20, that is 80 * 5 - 10 = 390.
        DWORD cells = width * rows_below - static_cast<DWORD>(info.dwCursorPosition.X);
        DWORD written = 0;
        FillConsoleOutputCharacterW(h, L' ', cells, info.dwCursorPosition, &written);
    }

private:
    bool seen_ = false;
    bool size_changed_ = false;
    COORD buffer_{};
};

}  // namespace

Console& win32_console() { return console(); }

StatusTerminal& win32_status_terminal()
{
    static Win32StatusTerminal terminal;
    return terminal;
}

void write_out(std::string_view text) { console().print_out(text); }
void write_err(std::string_view text) { console().print_err(text); }
void write_err_best_effort(std::string_view text) { console().print_err_best_effort(text); }
std::expected<void, IoError> flush_out() { return console().flush_out(); }
void finish_output() { console().finish_output(); }
// Serves callers outside Console; inside the class the same name finds the member function.
void fatal_stop(std::string_view text) { console().fatal_stop(text); }

}  // namespace tovel
