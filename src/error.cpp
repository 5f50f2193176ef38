#include "error.h"

#include <algorithm>
#include <array>
#include <utility>

#include "utf8.h"

namespace tovel {
namespace {

constexpr std::pair<ErrorKind, std::string_view> KIND_NAMES[] = {
    {ErrorKind::NotFound, "NotFound"},
    {ErrorKind::PermissionDenied, "PermissionDenied"},
    {ErrorKind::ConnectionRefused, "ConnectionRefused"},
    {ErrorKind::ConnectionReset, "ConnectionReset"},
    {ErrorKind::HostUnreachable, "HostUnreachable"},
    {ErrorKind::NetworkUnreachable, "NetworkUnreachable"},
    {ErrorKind::ConnectionAborted, "ConnectionAborted"},
    {ErrorKind::NotConnected, "NotConnected"},
    {ErrorKind::AddrInUse, "AddrInUse"},
    {ErrorKind::AddrNotAvailable, "AddrNotAvailable"},
    {ErrorKind::NetworkDown, "NetworkDown"},
    {ErrorKind::BrokenPipe, "BrokenPipe"},
    {ErrorKind::AlreadyExists, "AlreadyExists"},
    {ErrorKind::WouldBlock, "WouldBlock"},
    {ErrorKind::NotADirectory, "NotADirectory"},
    {ErrorKind::IsADirectory, "IsADirectory"},
    {ErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty"},
    {ErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem"},
    {ErrorKind::FilesystemLoop, "FilesystemLoop"},
    {ErrorKind::InvalidInput, "InvalidInput"},
    {ErrorKind::InvalidData, "InvalidData"},
    {ErrorKind::TimedOut, "TimedOut"},
    {ErrorKind::WriteZero, "WriteZero"},
    {ErrorKind::StorageFull, "StorageFull"},
    {ErrorKind::NotSeekable, "NotSeekable"},
    {ErrorKind::QuotaExceeded, "QuotaExceeded"},
    {ErrorKind::FileTooLarge, "FileTooLarge"},
    {ErrorKind::ResourceBusy, "ResourceBusy"},
    {ErrorKind::Deadlock, "Deadlock"},
    {ErrorKind::CrossesDevices, "CrossesDevices"},
    {ErrorKind::TooManyLinks, "TooManyLinks"},
    {ErrorKind::InvalidFilename, "InvalidFilename"},
    {ErrorKind::Unsupported, "Unsupported"},
    {ErrorKind::OutOfMemory, "OutOfMemory"},
    {ErrorKind::Uncategorized, "Uncategorized"},
};

// Combining marks (grapheme extenders): the main blocks.
constexpr std::pair<char32_t, char32_t> COMBINING[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0903},
    {0x093A, 0x094F}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200C}, {0x20D0, 0x20FF},
    {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// Characters from U+007F on that are not shown as they are: controls,
// format characters, separators other than the space, private use,
// surrogates and noncharacters.
constexpr std::pair<char32_t, char32_t> UNPRINTABLE[] = {
    {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F},
    {0x205F, 0x206F}, {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE001F}, {0xF0000, 0x10FFFF},
};

template <std::size_t N>
bool in_ranges(const std::pair<char32_t, char32_t> (&ranges)[N], char32_t c)
{
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
}

std::string hex(char32_t c)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), DIGITS[c & 0xF]);
        c >>= 4;
    } while (c != 0);
    return digits;
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind)
{
    for (const auto& [k, name] : KIND_NAMES)
        if (k == kind)
            return name;
    return "Uncategorized";
}

ErrorKind IoError::kind() const
{
    if (is_os())
        return error_kind_for_code(code());
    return std::get<Classified>(value_).kind;
}

std::string error_display(const IoError& error)
{
    if (!error.is_os())
        return error.message();
    return system_message(error.code()) + " (os error " + std::to_string(error.code()) + ")";
}

std::string error_debug(const IoError& error)
{
    std::string kind(error_kind_name(error.kind()));
    if (!error.is_os())
        return "Custom { kind: " + kind + ", error: " + debug_quote(error.message()) + " }";
    return "Os { code: " + std::to_string(error.code()) + ", kind: " + kind +
           ", message: " + debug_quote(system_message(error.code())) + " }";
}

std::string debug_quote(std::string_view utf8)
{
    std::string quoted = "\"";
    for (std::size_t i = 0; i < utf8.size();) {
        auto decoded = utf8_decode(utf8.substr(i), Surrogates::refuse);
        char32_t c = decoded ? decoded->code_point : 0xFFFD;
        std::size_t length = decoded ? decoded->length : 1;
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\0': quoted += "\\0"; break;
        case '\t': quoted += "\\t"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        default:
            if (c < 0x20 || (c >= 0x300 && in_ranges(COMBINING, c)) ||
                (c >= 0x7F && in_ranges(UNPRINTABLE, c)))
                quoted += "\\u{" + hex(c) + "}";
            else if (decoded)
                quoted += utf8.substr(i, length);
            else
                quoted += REPLACEMENT_CHARACTER;
        }
        i += length;
    }
    quoted += '"';
    return quoted;
}

}  // namespace tovel
