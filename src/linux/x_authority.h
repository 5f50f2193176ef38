// The X authority file (XAUTHORITY, else ~/.Xauthority): the cookie that
// lets this program's connection in. The file is outside input: it is read
// only when it is a regular file, at most X_AUTHORITY_MAX_BYTES of it, and
// parsed here over its bytes.
//
// A record is the address family (2 bytes, big-endian), then the address,
// the display number (as text), the authorization's name and its data, each
// a 2-byte big-endian length and that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel {

inline constexpr std::uint16_t X_FAMILY_INTERNET = 0;
inline constexpr std::uint16_t X_FAMILY_INTERNET6 = 6;
inline constexpr std::uint16_t X_FAMILY_LOCAL = 256;  // the address is the host's name
inline constexpr std::uint16_t X_FAMILY_WILD = 65535;

// A file of cookies for thousands of displays is far smaller.
inline constexpr std::size_t X_AUTHORITY_MAX_BYTES = std::size_t{1} << 20;

// The one kind of authorization the program sends.
inline constexpr std::string_view MIT_MAGIC_COOKIE = "MIT-MAGIC-COOKIE-1";

// The file the cookie is looked up in: XAUTHORITY when it is set (an empty
// one names no file), else .Xauthority in HOME; none without either.
std::optional<std::string> x_authority_path(const char* xauthority, const char* home);

// The data of the first MIT-MAGIC-COOKIE-1 record that serves the display:
// of its family and address (or of the family that serves any), for its
// number (or for any number, without one). A record cut short ends the
// file: what follows it cannot be told apart from its own bytes.
std::optional<std::string> find_x_cookie(std::string_view file, std::uint16_t family, std::string_view address,
                                         std::string_view number);

}  // namespace tovel
