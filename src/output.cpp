/*
 * Carries text to the two standard streams and ends the process when a report cannot be written.
 * Standard output passes through one LineBuffer, which is touched only under that stream's lock;
 * standard error goes straight to write_direct. The print functions wrap the write functions and
 * turn a failure into fatal_stop, which writes the last words, then its message, then exits.
 * Flushing comes before any direct write to standard output, so bytes leave in the order they were
 * given.
 */
#include "output.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace tovel {
namespace {

// Holds a stream's lock for one scope.
class StreamHold {
public:
    StreamHold(OutputCalls& calls, StreamId id) : calls_(calls), id_(id) { calls_.lock(id_); }
    // For a lock already taken with try_lock.
    struct Adopt {};
    // Takes no lock itself, but the destructor still releases one, which balances the caller's
    // try_lock.
    StreamHold(OutputCalls& calls, StreamId id, Adopt) : calls_(calls), id_(id) {}
    ~StreamHold() { calls_.unlock(id_); }
    StreamHold(const StreamHold&) = delete;
    StreamHold& operator=(const StreamHold&) = delete;

private:
    OutputCalls& calls_;
    StreamId id_;
};

}  // namespace

void LineBuffer::append(std::string_view s)
{
    std::memcpy(data_.data() + size_, s.data(), s.size());
    size_ += s.size();
}

void LineBuffer::drop_front(std::size_t n)
{
    // The two ranges overlap when less than half is dropped, so memcpy would not do.
    std::memmove(data_.data(), data_.data() + n, size_ - n);
    size_ -= n;
}

// With capacity 0 no text passes the size tests in buffer_append, so each one ends in
// write_direct.
void LineBuffer::make_unbuffered()
{
    size_ = 0;
    capacity_ = 0;
}

std::expected<void, IoError> Writer::stream_write_all(StreamId id, std::string_view bytes)
{
    return write_all(bytes, [&](std::string_view rest) { return calls_.stream_write(id, rest); });
}

// A process without the stream shows nothing on it and goes on.
std::expected<void, IoError> Writer::write_direct(StreamId id, std::string_view bytes)
{
    auto written = stream_write_all(id, bytes);
    if (!written && is_no_handle(written.error()))
        return {};
    return written;
}

// The caller holds the output lock. Bytes taken before an error leave the buffer and the rest
// stay: of 10 held, 4 taken and then an error leaves 6 for the next flush.
std::expected<void, IoError> Writer::flush_locked()
{
    std::string_view held = buffer_.bytes();
    std::size_t written = 0;
    std::expected<void, IoError> result;
    while (written < held.size()) {
        auto taken = calls_.stream_write(StreamId::output, held.substr(written));
        if (!taken) {
            // Without a stream the held bytes count as written, or they would fill the buffer for
            // good.
            if (is_no_handle(taken.error()))
                written = held.size();
            else
                result = std::unexpected(taken.error());
            break;
        }
        if (*taken == 0) {
            result = std::unexpected(IoError::classified(ErrorKind::WriteZero, "failed to write the buffered data"));
            break;
        }
        written += *taken;
    }
    // The bound keeps the buffer's size from wrapping below zero if a write reports more than it
    // was given.
    buffer_.drop_front(std::min(written, held.size()));
    return result;
}

// With 1000 bytes held, 24 are free: a text of 24 fills the buffer without a flush, one of 25
// flushes first and is then held, and one of 1024 or more flushes and goes straight out.
std::expected<void, IoError> Writer::buffer_append(std::string_view s)
{
    if (s.size() < buffer_.free_space()) {
        buffer_.append(s);
        return {};
    }
    if (s.size() > buffer_.free_space())
        if (auto flushed = flush_locked(); !flushed)
            return flushed;
    if (s.size() < buffer_.capacity()) {
        buffer_.append(s);
        return {};
    }
    return write_direct(StreamId::output, s);
}

// Line-buffered: what ends in a line feed goes out now, normally in one
// write; text after the last line feed waits for the next line.
std::expected<void, IoError> Writer::write_out(std::string_view text)
{
    StreamHold hold(calls_, StreamId::output);
    std::size_t last_newline = text.rfind('\n');
    if (last_newline == std::string_view::npos) {
        std::string_view held = buffer_.bytes();
        // A held line feed at the end is left from a flush that failed, so that line is tried
        // again before new text joins it.
        if (!held.empty() && held.back() == '\n')
            if (auto flushed = flush_locked(); !flushed)
                return flushed;
        return buffer_append(text);
    }

    std::string_view head = text.substr(0, last_newline + 1);
    std::string_view tail = text.substr(last_newline + 1);
    if (buffer_.bytes().empty()) {
        if (auto written = write_direct(StreamId::output, head); !written)
            return written;
    } else {
        // The head joins the start of the line already held, so that both can leave in one write:
        // "ab" held and "c\n" given go out as "abc\n".
        if (auto appended = buffer_append(head); !appended)
            return appended;
        if (auto flushed = flush_locked(); !flushed)
            return flushed;
    }
    return buffer_append(tail);
}

std::expected<void, IoError> Writer::write_err(std::string_view text)
{
    StreamHold hold(calls_, StreamId::error);
    return write_direct(StreamId::error, text);
}

std::expected<void, IoError> Writer::flush_out()
{
    StreamHold hold(calls_, StreamId::output);
    return flush_locked();
}

void Writer::print_out(std::string_view text)
{
    if (auto written = write_out(text); !written)
        fatal_stop("failed printing to stdout: " + error_display(written.error()) + "\n");
}

void Writer::print_err(std::string_view text)
{
    if (auto written = write_err(text); !written)
        fatal_stop("failed printing to stderr: " + error_display(written.error()) + "\n");
}

void Writer::print_err_best_effort(std::string_view text) { (void)write_err(text); }

void Writer::print_out_now(std::string_view bytes)
{
    std::expected<void, IoError> written;
    {
        // The inner scope releases standard output before fatal_stop, which never returns and
        // would leave the lock held.
        StreamHold hold(calls_, StreamId::output);
        written = flush_locked();
        if (written)
            written = write_direct(StreamId::output, bytes);
    }
    if (!written)
        fatal_stop("failed printing to stdout: " + error_display(written.error()) + "\n");
}

void Writer::finish_output()
{
    // Does not wait: if another thread has the stream, the buffer stays as it is.
    if (!calls_.try_lock(StreamId::output))
        return;
    StreamHold hold(calls_, StreamId::output, StreamHold::Adopt{});
    (void)flush_locked();
    // Also discards what a failed flush left behind.
    buffer_.make_unbuffered();
}

void Writer::write_last_words()
{
    // Cleared before the call, so that a second arrival, even from inside the callback, finds
    // nothing to write.
    LastWords last_words = std::exchange(last_words_, nullptr);
    if (last_words == nullptr)
        return;
    std::string_view bytes = last_words(last_words_context_);
    if (bytes.empty())
        return;
    StreamHold hold(calls_, StreamId::error);
    (void)write_direct(StreamId::error, bytes);
}

void Writer::fatal_stop(std::string_view text)
{
    // A write of the message itself may fail the same way: then just stop.
    if (!stopping_) {
        // Set before the first write, so a nested call skips the messages and goes straight to the
        // exit.
        stopping_ = true;
        write_last_words();
        StreamHold hold(calls_, StreamId::error);
        (void)write_direct(StreamId::error, text);
    }
    calls_.exit_process(FATAL_EXIT_STATUS);
    std::unreachable();
}

// The digits come out lowest first and are copied back in reverse: 305 is stored as 5, 0, 3. The
// loop runs at least once, so 0 prints as "0". A 64-bit size has at most 20 digits, which makes 55
// bytes with the text around them; no terminating null is added.
std::size_t allocation_failure_text(std::size_t bytes, char* out)
{
    constexpr std::string_view before = "memory allocation of ";
    constexpr std::string_view after = " bytes failed\n";
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + bytes % 10);
        bytes /= 10;
    } while (bytes != 0);

    std::size_t at = 0;
    std::memcpy(out, before.data(), before.size());
    at += before.size();
    while (n > 0)
        out[at++] = digits[--n];
    std::memcpy(out + at, after.data(), after.size());
    return at + after.size();
}

}  // namespace tovel
