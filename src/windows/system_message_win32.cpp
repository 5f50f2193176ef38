/*
 * Supplies system_message_from with the real FormatMessageW, through a source object made afresh
 * for each message.
 */
#include "windows/system_message.h"

#include "error.h"
#include "windows/win32.h"

namespace tovel {
namespace {

class Win32Messages final : public MessageSource {
public:
    bool find_ntdll() override
    {
        ntdll_ = GetModuleHandleW(L"NTDLL.DLL");
        return ntdll_ != nullptr;
    }

    std::uint32_t format_message(std::uint32_t flags, bool from_ntdll, std::uint32_t code,
                                 char16_t* buffer, std::uint32_t size) override
    {
        DWORD n = FormatMessageW(flags, from_ntdll ? ntdll_ : nullptr, code, 0,
                                 reinterpret_cast<wchar_t*>(buffer), size, nullptr);
        // Saved at once, since a later system call could overwrite the thread's error before
        // last_error is asked for it.
        last_error_ = GetLastError();
        return n;
    }

    std::uint32_t last_error() override { return last_error_; }

private:
    // Set by find_ntdll, which must therefore run before format_message is called with from_ntdll.
    HMODULE ntdll_ = nullptr;
    DWORD last_error_ = 0;
};

}  // namespace

std::string system_message(std::int32_t code)
{
    Win32Messages messages;
    return system_message_from(messages, code);
}

}  // namespace tovel
