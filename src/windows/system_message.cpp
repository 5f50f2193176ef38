/*
 * Turns a system error code into readable text: the MessageSource fills a fixed UTF-16 buffer,
 * which is converted to UTF-8 and stripped of trailing white space. When the lookup or the
 * conversion fails, the caller gets a sentence naming the code instead.
 */
#include "windows/system_message.h"

#include <algorithm>
#include <array>

#include "utf8.h"

namespace tovel {
namespace {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

void trim_trailing_white_space(std::string& text)
{
    // Find the end of the last character that is not white space.
    std::size_t keep = 0;
    // Runs forward because characters are decoded from their first byte. "ab \r\n" ends with keep
    // at 2, and an undecodable byte counts as text to keep.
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
        // The table lists codes without the bit: 0xD0000022 is looked up as 0xC0000022. The
        // fallback texts then name that changed code as well.
        lookup &= ~0x10000000u;
    }

    std::uint32_t n = source.format_message(flags, from_ntdll, lookup, buffer.data(), MESSAGE_BUFFER_UNITS);
    std::string looked_up = std::to_string(static_cast<std::int32_t>(lookup));
    if (n == 0)
        return "OS Error " + looked_up + " (FormatMessageW() returned error " +
               std::to_string(static_cast<std::int32_t>(source.last_error())) + ")";

    // The min keeps the view inside the buffer whatever count the source reports.
    auto text = utf16_to_utf8(std::u16string_view(buffer.data(), std::min(n, MESSAGE_BUFFER_UNITS)),
                              LoneSurrogate::refuse);
    if (!text)
        return "OS Error " + looked_up + " (FormatMessageW() returned invalid UTF-16)";
    trim_trailing_white_space(*text);
    return *text;
}

}  // namespace tovel
