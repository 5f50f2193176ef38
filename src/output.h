// The writer of both standard streams, the same on every platform:
// standard output line-buffered in 1024 bytes, standard error unbuffered,
// a stream without a handle silent, and a failed report line the end of
// the process. Each platform gives it one write call per stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <string_view>

#include "error.h"

namespace tovel {

// The status of a process that had to stop at once: a report line could not
// be written, a write did not complete, or memory ran out.
inline constexpr int FATAL_EXIT_STATUS = 101;

inline constexpr std::size_t LINE_BUFFER_CAPACITY = 1024;

enum class StreamId { output, error };

// What the writer needs of the platform.
class OutputCalls {
public:
    virtual ~OutputCalls() = default;
    // Writes some of the bytes to the stream: the bytes taken, possibly fewer
    // than given (0 only when the stream took none), or the error.
    [[nodiscard]] virtual std::expected<std::size_t, IoError> stream_write(StreamId id,
                                                                           std::string_view bytes) = 0;
    [[noreturn]] virtual void exit_process(int status) = 0;
    // Each stream's re-entrant lock: its owner may take it again, and must
    // release it as often as it took it.
    virtual void lock(StreamId id) = 0;
    virtual bool try_lock(StreamId id) = 0;
    virtual void unlock(StreamId id) = 0;
};

// Calls write(bytes) until every byte is taken. A write that takes nothing
// ends it with "failed to write whole buffer".
template <typename Write>
[[nodiscard]] std::expected<void, IoError> write_all(std::string_view bytes, Write&& write)
{
    while (!bytes.empty()) {
        std::expected<std::size_t, IoError> taken = write(bytes);
        if (!taken)
            return std::unexpected(taken.error());
        if (*taken == 0)
            return std::unexpected(IoError::classified(ErrorKind::WriteZero, "failed to write whole buffer"));
        bytes.remove_prefix(*taken < bytes.size() ? *taken : bytes.size());
    }
    return {};
}

// An object built in place on first use and never destroyed: the streams
// may be written from anywhere up to the exit itself, and a first use when
// memory has run out must still work.
template <typename T>
T& process_lifetime()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = new (storage) T;
    return *object;
}

// Standard output's buffer. Its capacity drops to 0 at the end of the run.
class LineBuffer {
public:
    std::string_view bytes() const { return {data_.data(), size_}; }
    std::size_t capacity() const { return capacity_; }
    std::size_t free_space() const { return capacity_ - size_; }
    void append(std::string_view s);  // must fit
    void drop_front(std::size_t n);
    // Drops what it holds; from now on every write goes straight out.
    void make_unbuffered();

private:
    std::array<char, LINE_BUFFER_CAPACITY> data_{};
    std::size_t size_ = 0;
    std::size_t capacity_ = LINE_BUFFER_CAPACITY;
};

// Both standard streams over the given calls, each under its lock.
class Writer {
public:
    // no_handle_code: the OS error of a write to a stream the process does
    // not have. Such a write counts as done, and its bytes vanish.
    Writer(OutputCalls& calls, std::int32_t no_handle_code) : calls_(calls), no_handle_code_(no_handle_code) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    [[nodiscard]] std::expected<void, IoError> stream_write_all(StreamId id, std::string_view bytes);

    [[nodiscard]] std::expected<void, IoError> write_out(std::string_view text);
    [[nodiscard]] std::expected<void, IoError> write_err(std::string_view text);
    [[nodiscard]] std::expected<void, IoError> flush_out();

    // write_out and write_err that end the process with "failed printing
    // to ..." when the write fails.
    void print_out(std::string_view text);
    void print_err(std::string_view text);
    void print_err_best_effort(std::string_view text);
    // Writes bytes that need not end a line to standard output now, after
    // what it holds, as print_out does on failure: a frame of a status line
    // around a report line, which must not wait in the buffer.
    void print_out_now(std::string_view bytes);
    // Flushes standard output unless another thread holds it (a failure is
    // ignored), then sends everything later straight to the stream.
    void finish_output();

    // Writes the text to standard error, ignoring any failure, and ends the
    // process with FATAL_EXIT_STATUS. Safe to reach again while stopping.
    [[noreturn]] void fatal_stop(std::string_view text);

    const LineBuffer& line_buffer() const { return buffer_; }

    // What must reach standard error before the process ends early (a
    // status line to take away): bytes that take no allocation to make.
    // nullptr: nothing.
    using LastWords = std::string_view (*)(void* context);
    void set_last_words(LastWords last_words, void* context)
    {
        last_words_ = last_words;
        last_words_context_ = context;
    }
    // Writes them, once, ignoring any failure.
    void write_last_words();

private:
    bool is_no_handle(const IoError& e) const { return e.is_os() && e.code() == no_handle_code_; }
    std::expected<void, IoError> write_direct(StreamId id, std::string_view bytes);
    std::expected<void, IoError> buffer_append(std::string_view s);
    std::expected<void, IoError> flush_locked();

    OutputCalls& calls_;
    std::int32_t no_handle_code_;
    LineBuffer buffer_;
    bool stopping_ = false;
    LastWords last_words_ = nullptr;
    void* last_words_context_ = nullptr;
};

// fatal_stop of the program's own streams, for where no Writer is at hand
// (running out of memory, the library's error checks). Makes no allocation
// of its own.
[[noreturn]] void fatal_stop(std::string_view text);

// "memory allocation of N bytes failed\n" into out, which must hold 64
// bytes; gives the length. Makes no allocation.
std::size_t allocation_failure_text(std::size_t bytes, char* out);

}  // namespace tovel
