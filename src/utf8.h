// Small UTF-8 helpers shared by the path rules, the clipboard and the
// error texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

struct Utf8Char {
    char32_t code_point;
    std::size_t length;  // bytes
};

enum class Surrogates { refuse, allow };

// The character at the start of bytes (which must not be empty), or none
// when they do not begin with a well-formed sequence. With
// Surrogates::allow, the three-byte form of a lone surrogate is accepted.
std::optional<Utf8Char> utf8_decode(std::string_view bytes, Surrogates surrogates);

void utf8_append(std::string& out, char32_t code_point);

// For bytes that do not begin with a well-formed sequence: how many of them
// (at least 1) are one maximal ill-formed subpart, the run that stands for a
// single U+FFFD when bytes are shown as text.
std::size_t utf8_ill_formed_length(std::string_view bytes);

// Appends the escape \u{...} of a code point: lower-case hex digits, no
// leading zeros.
void append_code_point_escape(std::string& out, char32_t code_point);

// The bytes as text that a terminal shows and never obeys: each maximal
// ill-formed subpart as U+FFFD; each C0 or C1 control, DEL (which move the
// cursor, clear the screen or start an escape sequence) and bidirectional
// formatting character (which reorders what follows it on the line) as its
// escape; every other character as it is.
std::string utf8_for_terminal(std::string_view bytes);

// What becomes of a UTF-16 surrogate without its partner.
enum class LoneSurrogate {
    replace,  // U+FFFD
    keep,     // its own three-byte form, as a Path holds it
    refuse,   // the conversion fails
};

// Exactly the units given, 0 units included, as UTF-8; none only with
// LoneSurrogate::refuse.
std::optional<std::string> utf16_to_utf8(std::u16string_view units, LoneSurrogate lone);

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

}  // namespace tovel
