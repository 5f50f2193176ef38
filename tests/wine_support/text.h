// Text as the tests compare it: UTF-8, and the system's own messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovel::testing {

std::string to_utf8(std::wstring_view text);
std::wstring to_wide(std::string_view utf8);

// What FormatMessageW says for a code on this machine, without the final
// line break. Asked of the platform so that Wine's wording is expected
// under Wine and Windows' under Windows.
std::string system_text(std::int32_t code);

}  // namespace tovel::testing
