/*
 * Decodes and encodes UTF-8 one character at a time, and builds two whole-text conversions on
 * that: bytes into text for a terminal, and UTF-16 into UTF-8. The terminal path calls utf8_decode
 * wherever a run of plain ASCII stops and, when that fails, steps over the length
 * utf8_ill_formed_length gives, so the two must agree on what is well-formed. The UTF-16 path
 * joins surrogate pairs and passes code points to utf8_append. No state is kept between calls.
 */
#include "utf8.h"

namespace tovel {
namespace {

bool terminal_acts_on(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::optional<Utf8Char> utf8_decode(std::string_view bytes, Surrogates surrogates)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // False past the end as well, so a cut-off sequence is refused before its missing bytes are
    // read.
    auto continuation = [&](std::size_t i) { return i < bytes.size() && (byte(i) & 0xC0) == 0x80; };

    unsigned char b0 = byte(0);
    if (b0 < 0x80)
        return Utf8Char{b0, 1};
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to the final
    // refusal, as do stray continuation bytes and 0xF5 upwards.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!continuation(1))
            return std::nullopt;
        return Utf8Char{static_cast<char32_t>((b0 & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return std::nullopt;
        char32_t cp = (b0 & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        // Overlong: E0 80 AF would give 0x2F, a second spelling of the slash.
        if (cp < 0x800)
            return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDFFF && surrogates == Surrogates::refuse)
            return std::nullopt;
        return Utf8Char{cp, 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return std::nullopt;
        char32_t cp = (b0 & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                      (byte(3) & 0x3F);
        // Overlong below, beyond Unicode above: F4 90 80 80 would give 0x110000.
        if (cp < 0x10000 || cp > 0x10FFFF)
            return std::nullopt;
        return Utf8Char{cp, 4};
    }
    return std::nullopt;
}

// The narrowed second-byte range catches overlong forms, surrogates and values past 0x10FFFF at
// once. F0 9F 98 followed by a letter gives 3, while ED A0 80 gives 1, since A0 is above 9F.
std::size_t utf8_ill_formed_length(std::string_view bytes)
{
    auto b0 = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF)
        length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        length = 3, low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        length = 4, low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
    std::size_t i = 1;
    while (i < length && i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
            break;
        ++i;
    }
    return i;
}

void append_code_point_escape(std::string& out, char32_t code_point)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    // Eight hex digits hold any 32-bit value.
    char digits[8];
    std::size_t n = 0;
    // The digits come out lowest first and are copied backwards below; testing at the end gives
    // zero its one digit.
    do {
        digits[n++] = DIGITS[code_point & 0xF];
        code_point >>= 4;
    } while (code_point != 0);
    out += "\\u{";
    while (n > 0)
        out += digits[--n];
    out += '}';
}

std::string utf8_for_terminal(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // Printable ASCII, most of any name, goes over as one run.
        std::size_t plain = i;
        // Bytes from 0x80 up end the run whether char is signed (negative, below 0x20) or unsigned
        // (not below 0x7F).
        while (plain < bytes.size() && bytes[plain] >= 0x20 && bytes[plain] < 0x7F)
            ++plain;
        text.append(bytes.substr(i, plain - i));
        i = plain;
        if (i == bytes.size())
            break;
        if (auto c = utf8_decode(bytes.substr(i), Surrogates::refuse)) {
            if (terminal_acts_on(c->code_point))
                append_code_point_escape(text, c->code_point);
            else
                text.append(bytes.substr(i, c->length));
            i += c->length;
        } else {
            text.append(REPLACEMENT_CHARACTER);
            i += utf8_ill_formed_length(bytes.substr(i));
        }
    }
    return text;
}

void utf8_append(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units, LoneSurrogate lone)
{
    auto is_lead = [](char32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto is_trail = [](char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    std::string text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (is_lead(u) && i + 1 < units.size() && is_trail(units[i + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The increment consumes the
            // trail unit, so the loop does not meet it again as a lone one.
            utf8_append(text, 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
        } else if (!is_lead(u) && !is_trail(u)) {
            utf8_append(text, u);
        } else if (lone == LoneSurrogate::replace) {
            text += REPLACEMENT_CHARACTER;
        } else if (lone == LoneSurrogate::keep) {
            // Works because utf8_append does not check for surrogates: D800 becomes ED A0 80,
            // which utf8_decode accepts only with Surrogates::allow.
            utf8_append(text, u);
        } else {
            return std::nullopt;
        }
    }
    return text;
}

}  // namespace tovel
