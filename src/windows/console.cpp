#include "windows/console.h"

#include <algorithm>

#include "utf8.h"

namespace tovel {
namespace {

constexpr std::uint32_t CP_UTF8_CODE = 65001;
constexpr std::size_t MAX_NT_WRITE = 0xFFFFFFFF;

Handle invalid_handle_value() { return reinterpret_cast<Handle>(~std::uintptr_t{0}); }

IoError not_utf8()
{
    return IoError::classified(ErrorKind::InvalidData,
                               "Windows stdio in console mode does not support writing non-UTF-8 byte sequences");
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the character that a byte starts, or 0 for a byte that
// cannot start one.
std::size_t announced_length(unsigned char b)
{
    if (b <= 0x7F)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

std::size_t valid_utf8_prefix(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        auto c = utf8_decode(bytes.substr(at), Surrogates::refuse);
        if (!c)
            break;
        at += c->length;
    }
    return at;
}

bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// How many UTF-8 bytes stand for the first count units.
std::size_t utf8_length_of(const char16_t* units, std::size_t count)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char16_t u = units[i];
        if (u < 0x80)
            n += 1;
        else if (u < 0x800)
            n += 2;
        else if (is_low_surrogate(u))
            n += 1;  // its high surrogate counted the other 3 of the 4
        else
            n += 3;
    }
    return n;
}

}  // namespace

std::expected<std::size_t, IoError> Console::stream_write(StdStream& stream, std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    Handle h = calls_.get_std_handle(stream.id);
    if (h == nullptr)
        return std::unexpected(IoError::os(ERROR_INVALID_HANDLE_CODE));
    if (h == invalid_handle_value())
        return std::unexpected(IoError::os(static_cast<std::int32_t>(calls_.last_error())));

    // A console takes UTF-16, unless its code page is UTF-8 already.
    if (!calls_.get_console_mode(h) || calls_.get_console_output_cp() == CP_UTF8_CODE)
        return raw_write(h, bytes);
    return console_path_write(h, stream, bytes);
}

std::expected<std::size_t, IoError> Console::raw_write(Handle h, std::string_view bytes)
{
    IoStatusBlock block{};
    block.status = STATUS_PENDING_CODE;
    block.information = 0;
    auto length = static_cast<std::uint32_t>(std::min(bytes.size(), MAX_NT_WRITE));
    std::int32_t status = calls_.nt_write_file(h, block, bytes.data(), length);
    if (status == STATUS_PENDING_CODE) {
        // A handle opened for overlapped I/O: the system fills the block in
        // when the write completes.
        calls_.wait_for_single_object(h);
        status = block.status;
        if (status == STATUS_PENDING_CODE)
            fatal_stop("fatal runtime error: I/O error: operation failed to complete synchronously\n");
    }
    if (status >= 0)
        return static_cast<std::size_t>(block.information);
    return std::unexpected(IoError::os(static_cast<std::int32_t>(calls_.rtl_nt_status_to_dos_error(status))));
}

std::expected<std::size_t, IoError> Console::console_path_write(Handle h, StdStream& stream,
                                                                std::string_view bytes)
{
    auto first = static_cast<unsigned char>(bytes[0]);

    if (stream.pending_count > 0) {
        if (!is_continuation(first)) {
            stream.pending_count = 0;
            return std::unexpected(not_utf8());
        }
        stream.pending_utf8[stream.pending_count++] = first;
        if (stream.pending_count < announced_length(stream.pending_utf8[0]))
            return 1;
        std::string_view held(reinterpret_cast<const char*>(stream.pending_utf8.data()), stream.pending_count);
        stream.pending_count = 0;
        if (valid_utf8_prefix(held) != held.size())
            return std::unexpected(not_utf8());
        auto taken = console_write_utf8(h, held);
        if (!taken)
            return std::unexpected(taken.error());
        // The earlier bytes were reported when they were held; this call
        // answers for its one byte.
        return *taken == held.size() ? 1 : 0;
    }

    std::string_view chunk = bytes.substr(0, CONSOLE_CHUNK);
    std::size_t valid = valid_utf8_prefix(chunk);
    if (valid > 0)
        return console_write_utf8(h, chunk.substr(0, valid));
    if (announced_length(first) > bytes.size()) {
        // The data ends inside its first character: hold the byte until the
        // rest of the character comes.
        stream.pending_utf8[0] = first;
        stream.pending_count = 1;
        return 1;
    }
    return std::unexpected(not_utf8());
}

std::expected<std::size_t, IoError> Console::console_write_utf8(Handle h, std::string_view text)
{
    if (text.size() > CONSOLE_CHUNK) {
        std::size_t cut = CONSOLE_CHUNK;
        while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut])))
            --cut;
        text = text.substr(0, cut);
    }
    std::array<char16_t, CONSOLE_CHUNK> units;
    int made = calls_.multi_byte_to_wide_char(text, units.data(), static_cast<int>(units.size()));
    if (made <= 0)
        return std::unexpected(IoError::os(static_cast<std::int32_t>(calls_.last_error())));
    auto count = static_cast<std::uint32_t>(made);

    std::uint32_t written = 0;
    if (!calls_.write_console_w(h, units.data(), count, written))
        return std::unexpected(IoError::os(static_cast<std::int32_t>(calls_.last_error())));
    if (written >= count)
        return text.size();
    if (is_low_surrogate(units[written])) {
        // The console split a surrogate pair: give it the second half now,
        // so that no byte count falls inside a character.
        std::uint32_t ignored = 0;
        (void)calls_.write_console_w(h, &units[written], 1, ignored);
        ++written;
    }
    return utf8_length_of(units.data(), written);
}

std::expected<void, IoError> Console::stream_write_all(StdStream& stream, std::string_view bytes)
{
    return write_all(bytes, [&](std::string_view rest) { return stream_write(stream, rest); });
}

std::expected<std::size_t, IoError> Console::stream_write(StreamId id, std::string_view bytes)
{
    return stream_write(id == StreamId::output ? out_ : err_, bytes);
}

}  // namespace tovel
