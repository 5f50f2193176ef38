#include "error.h"

#include <algorithm>
#include <array>
#include <utility>

#include "system_message.h"
#include "unicode_tables.h"
#include "utf8.h"

namespace tovel {
namespace {

struct KindCodes {
    ErrorKind kind;
    std::string_view name;
    std::initializer_list<std::int32_t> codes;
};

// Windows system error codes and the kinds they mean.
const KindCodes KINDS[] = {
    {ErrorKind::NotFound, "NotFound", {2, 3, 15, 53, 67}},
    {ErrorKind::PermissionDenied, "PermissionDenied", {5, 10013}},
    {ErrorKind::ConnectionRefused, "ConnectionRefused", {10061}},
    {ErrorKind::ConnectionReset, "ConnectionReset", {10054}},
    {ErrorKind::HostUnreachable, "HostUnreachable", {1232, 10065}},
    {ErrorKind::NetworkUnreachable, "NetworkUnreachable", {1231, 10051}},
    {ErrorKind::ConnectionAborted, "ConnectionAborted", {10053}},
    {ErrorKind::NotConnected, "NotConnected", {10057}},
    {ErrorKind::AddrInUse, "AddrInUse", {10048}},
    {ErrorKind::AddrNotAvailable, "AddrNotAvailable", {10049}},
    {ErrorKind::NetworkDown, "NetworkDown", {10050}},
    {ErrorKind::BrokenPipe, "BrokenPipe", {109, 232}},
    {ErrorKind::AlreadyExists, "AlreadyExists", {80, 183}},
    {ErrorKind::WouldBlock, "WouldBlock", {10035}},
    {ErrorKind::NotADirectory, "NotADirectory", {267}},
    {ErrorKind::IsADirectory, "IsADirectory", {336}},
    {ErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty", {145}},
    {ErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem", {19}},
    {ErrorKind::FilesystemLoop, "FilesystemLoop", {1921}},
    {ErrorKind::InvalidInput, "InvalidInput", {87, 10022}},
    {ErrorKind::InvalidData, "InvalidData", {}},
    {ErrorKind::TimedOut,
     "TimedOut",
     {121, 258, 594, 995, 1053, 1121, 1460, 5910, 7012, 7040, 8014, 8226, 9705, 10060, 13805, 15402,
      15403}},
    {ErrorKind::WriteZero, "WriteZero", {}},
    {ErrorKind::StorageFull, "StorageFull", {39, 112}},
    {ErrorKind::NotSeekable, "NotSeekable", {132}},
    {ErrorKind::QuotaExceeded, "QuotaExceeded", {1295, 10069}},
    {ErrorKind::FileTooLarge, "FileTooLarge", {223}},
    {ErrorKind::ResourceBusy, "ResourceBusy", {170}},
    {ErrorKind::Deadlock, "Deadlock", {1131}},
    {ErrorKind::CrossesDevices, "CrossesDevices", {17}},
    {ErrorKind::TooManyLinks, "TooManyLinks", {1142}},
    {ErrorKind::InvalidFilename, "InvalidFilename", {123, 161, 206}},
    {ErrorKind::Unsupported, "Unsupported", {120}},
    {ErrorKind::OutOfMemory, "OutOfMemory", {8, 14}},
    {ErrorKind::Uncategorized, "Uncategorized", {}},
};

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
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

void trim_trailing_white_space(std::string& text)
{
    // Find the end of the last character that is not white space.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto c = utf8_decode(std::string_view(text).substr(i), Surrogates::refuse);
        std::size_t length = c ? c->length : 1;
        if (!c || !is_white_space(c->code_point))
            keep = i + length;
        i += length;
    }
    text.resize(keep);
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind)
{
    for (const auto& entry : KINDS)
        if (entry.kind == kind)
            return entry.name;
    return "Uncategorized";
}

ErrorKind error_kind_for_code(std::int32_t code)
{
    for (const auto& entry : KINDS)
        if (std::find(entry.codes.begin(), entry.codes.end(), code) != entry.codes.end())
            return entry.kind;
    return ErrorKind::Uncategorized;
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
            if (c < 0x20 || (c >= 0x300 && is_grapheme_extend(c)) || (c >= 0x7F && is_not_printable(c)))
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

std::string system_message_from(MessageSource& source, std::int32_t code)
{
    std::array<char16_t, MESSAGE_BUFFER_UNITS> buffer{};
    std::uint32_t flags = FORMAT_FROM_SYSTEM_IGNORE_INSERTS;
    auto lookup = static_cast<std::uint32_t>(code);
    bool from_ntdll = false;

    // NT status codes carry bit 28; ntdll's message table holds their texts.
    if ((lookup & 0x10000000) != 0 && source.find_ntdll()) {
        flags |= FORMAT_FROM_HMODULE;
        from_ntdll = true;
        lookup &= ~0x10000000u;
    }

    std::uint32_t n = source.format_message(flags, from_ntdll, lookup, buffer.data(), MESSAGE_BUFFER_UNITS);
    std::string looked_up = std::to_string(static_cast<std::int32_t>(lookup));
    if (n == 0)
        return "OS Error " + looked_up + " (FormatMessageW() returned error " +
               std::to_string(static_cast<std::int32_t>(source.last_error())) + ")";

    auto text = utf16_to_utf8(std::u16string_view(buffer.data(), std::min(n, MESSAGE_BUFFER_UNITS)),
                              LoneSurrogate::refuse);
    if (!text)
        return "OS Error " + looked_up + " (FormatMessageW() returned invalid UTF-16)";
    trim_trailing_white_space(*text);
    return *text;
}

}  // namespace tovel
