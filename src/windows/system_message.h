// The operating system's message texts, behind a seam: Windows asks
// FormatMessageW, tests give a table of their own.
#pragma once

#include <cstdint>
#include <string>

namespace tovel {

inline constexpr std::uint32_t FORMAT_FROM_SYSTEM_IGNORE_INSERTS = 0x1200;
inline constexpr std::uint32_t FORMAT_FROM_HMODULE = 0x0800;
inline constexpr std::uint32_t MESSAGE_BUFFER_UNITS = 2048;

class MessageSource {
public:
    virtual ~MessageSource() = default;
    // Whether the module "NTDLL.DLL" is loaded (it holds the NT status texts).
    virtual bool find_ntdll() = 0;
    // FormatMessageW(flags, ntdll or no module, code, language 0, buffer,
    // size, no arguments): the units written, 0 on failure.
    virtual std::uint32_t format_message(std::uint32_t flags, bool from_ntdll, std::uint32_t code,
                                         char16_t* buffer, std::uint32_t size) = 0;
    // GetLastError right after format_message.
    virtual std::uint32_t last_error() = 0;
};

// The message for a code as the source gives it, trailing white space
// removed, or a fallback text naming the code; never fails.
std::string system_message_from(MessageSource& source, std::int32_t code);

}  // namespace tovel
