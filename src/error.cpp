/*
 * Turns an IoError into the line a user sees and into a debug form. Both branch on is_os(): an
 * operating-system error stores only its code, so its kind and message are looked up whenever they
 * are needed, while a classified error carries both. The debug form also passes each message
 * through debug_quote, which accepts malformed UTF-8.
 */
#include "error.h"

#include <algorithm>
#include <array>
#include <utility>

#include "unicode_tables.h"
#include "utf8.h"

namespace tovel {
namespace {

// Each name is tied to its enumerator by value, so the rows need not follow the enum's order. A
// kind added to the enum without a row here still compiles and shows as Uncategorized.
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
    // The test must come first: message() and code() each throw std::bad_variant_access when the
    // error holds the other alternative.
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
        // A byte that does not decode stands as U+FFFD with length 1, so the loop moves on and
        // decoding resumes at the very next byte.
        char32_t c = decoded ? decoded->code_point : 0xFFFD;
        std::size_t length = decoded ? decoded->length : 1;
        // The named escapes come before the range tests, which would otherwise turn a tab (0x09)
        // into a code point escape.
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\0': quoted += "\\0"; break;
        case '\t': quoted += "\\t"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        default:
            // The lower bounds keep ASCII text away from the tables: 'a' (0x61) fails all three
            // tests and is copied, while 0x07 is escaped by the first. A grapheme extender is
            // escaped because it would otherwise join the character before it, even the opening
            // quote.
            if (c < 0x20 || (c >= 0x300 && is_grapheme_extend(c)) || (c >= 0x7F && is_not_printable(c)))
                append_code_point_escape(quoted, c);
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
