// Standard output and standard error on Windows: UTF-8 bytes to files and
// pipes, UTF-16 to a console, through the portable writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "error.h"
#include "output.h"
#include "progress.h"

namespace tovel {

class Console;

// Windows only: the process's streams. A failed write prints "failed
// printing to stdout: ..." and ends the process.
Console& win32_console();
void write_out(std::string_view text);
void write_err(std::string_view text);
// Writes to standard error and ignores any failure.
void write_err_best_effort(std::string_view text);
// Writes out what standard output's buffer holds.
[[nodiscard]] std::expected<void, IoError> flush_out();
// The end of the run: standard output's buffer is written out (a failure is
// ignored) and dropped, so that anything later goes straight out.
void finish_output();
// Standard error as a console for the progress line: takes it when it is a
// console, its width is the console window's, and the line goes out through
// win32_console().
StatusTerminal& win32_status_terminal();

// --- The Win32 write, over the calls it makes ----------------------------

using Handle = void*;

enum class StdStreamId : std::uint32_t {
    output = static_cast<std::uint32_t>(-11),  // STD_OUTPUT_HANDLE
    error = static_cast<std::uint32_t>(-12),   // STD_ERROR_HANDLE
};

// IO_STATUS_BLOCK as NtWriteFile fills it in, possibly after it returned.
struct IoStatusBlock {
    union {
        std::int32_t status;
        void* pointer;
    };
    std::uintptr_t information;
};

inline constexpr std::int32_t STATUS_PENDING_CODE = 0x103;
inline constexpr std::int32_t ERROR_INVALID_HANDLE_CODE = 6;
inline constexpr std::size_t CONSOLE_CHUNK = 4096;  // bytes in, UTF-16 units out, per console write

// The Win32 and NT calls the writer makes, one function each, so that what
// reaches the stream can be tested without Windows.
class ConsoleCalls {
public:
    virtual ~ConsoleCalls() = default;
    virtual Handle get_std_handle(StdStreamId id) = 0;
    virtual std::uint32_t last_error() = 0;  // GetLastError
    virtual bool get_console_mode(Handle h) = 0;
    virtual std::uint32_t get_console_output_cp() = 0;
    // NtWriteFile(h, no event, no APC, block, data, length, no offset, no key).
    virtual std::int32_t nt_write_file(Handle h, IoStatusBlock& block, const char* data,
                                       std::uint32_t length) = 0;
    virtual void wait_for_single_object(Handle h) = 0;  // with INFINITE
    virtual std::uint32_t rtl_nt_status_to_dos_error(std::int32_t status) = 0;
    // MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, ...): units made, 0 on failure.
    virtual int multi_byte_to_wide_char(std::string_view utf8, char16_t* units, int capacity) = 0;
    // WriteConsoleW; written receives the units the console took.
    virtual bool write_console_w(Handle h, const char16_t* units, std::uint32_t count,
                                 std::uint32_t& written) = 0;
    [[noreturn]] virtual void exit_process(int status) = 0;
    // Each stream's re-entrant lock: its owner may take it again, and must
    // release it as often as it took it.
    virtual void lock(StdStreamId id) = 0;
    virtual bool try_lock(StdStreamId id) = 0;
    virtual void unlock(StdStreamId id) = 0;
};

struct StdStream {
    StdStreamId id;
    // The first bytes of a UTF-8 character whose rest has not come yet;
    // only the console path holds any.
    std::array<unsigned char, 4> pending_utf8{};
    std::uint8_t pending_count = 0;
};

// Both standard streams over the given calls: the portable writer, with
// the Win32 write underneath.
class Console final : private OutputCalls {
public:
    explicit Console(ConsoleCalls& calls) : calls_(calls), writer_(*this, ERROR_INVALID_HANDLE_CODE) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The bytes taken, possibly fewer than given; 0 for no bytes.
    [[nodiscard]] std::expected<std::size_t, IoError> stream_write(StdStream& stream,
                                                                   std::string_view bytes);
    [[nodiscard]] std::expected<void, IoError> stream_write_all(StdStream& stream, std::string_view bytes);

    [[nodiscard]] std::expected<void, IoError> write_out(std::string_view text) { return writer_.write_out(text); }
    [[nodiscard]] std::expected<void, IoError> write_err(std::string_view text) { return writer_.write_err(text); }
    [[nodiscard]] std::expected<void, IoError> flush_out() { return writer_.flush_out(); }
    void print_out(std::string_view text) { writer_.print_out(text); }
    void print_err(std::string_view text) { writer_.print_err(text); }
    void print_err_best_effort(std::string_view text) { writer_.print_err_best_effort(text); }
    void finish_output() { writer_.finish_output(); }
    [[noreturn]] void fatal_stop(std::string_view text) { writer_.fatal_stop(text); }

    const LineBuffer& line_buffer() const { return writer_.line_buffer(); }

private:
    // What the writer asks of Windows.
    std::expected<std::size_t, IoError> stream_write(StreamId id, std::string_view bytes) override;
    [[noreturn]] void exit_process(int status) override
    {
        calls_.exit_process(status);
        std::unreachable();
    }
    void lock(StreamId id) override { calls_.lock(std_id(id)); }
    bool try_lock(StreamId id) override { return calls_.try_lock(std_id(id)); }
    void unlock(StreamId id) override { calls_.unlock(std_id(id)); }
    static StdStreamId std_id(StreamId id) { return id == StreamId::output ? StdStreamId::output : StdStreamId::error; }

    std::expected<std::size_t, IoError> raw_write(Handle h, std::string_view bytes);
    std::expected<std::size_t, IoError> console_path_write(Handle h, StdStream& stream,
                                                           std::string_view bytes);
    std::expected<std::size_t, IoError> console_write_utf8(Handle h, std::string_view text);

    ConsoleCalls& calls_;
    StdStream out_{StdStreamId::output};
    StdStream err_{StdStreamId::error};
    Writer writer_;
};

}  // namespace tovel
