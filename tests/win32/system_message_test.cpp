// system_message against the real FormatMessageW.
#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "text.h"
#include "windows/win32.h"

namespace tovel {
namespace {

// What FormatMessageW itself says for a code, as UTF-8 without the final
// line break; or the error it fails with.
struct Platform {
    std::string text;
    DWORD error = 0;
};

// Exactly one member of the result is meaningful: a nonzero error means the lookup failed and text
// is empty.
Platform ask_platform(DWORD flags, HMODULE module, DWORD code)
{
    wchar_t buffer[2048] = {};
    DWORD n = FormatMessageW(flags, module, code, 0, buffer, 2048, nullptr);
    if (n == 0)
        return {{}, GetLastError()};
    std::string text = tovel::testing::to_utf8(std::wstring_view(buffer, n));
    // System messages usually end in "\r\n", and a space may be left before it, so all three are
    // stripped until another character ends the text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return {text, 0};
}

TEST(SystemMessage, IsTheSystemTextWithoutItsLineBreak)
{
    for (DWORD code : {2u, 5u, 80u, 112u}) {
        // 0x1200 is FORMAT_MESSAGE_FROM_SYSTEM (0x1000) with FORMAT_MESSAGE_IGNORE_INSERTS
        // (0x200), which leaves placeholders such as %1 as they are, since no arguments are
        // passed.
        Platform expected = ask_platform(0x1200, nullptr, code);
        ASSERT_EQ(expected.error, 0u) << code;
        ASSERT_FALSE(expected.text.empty());
        EXPECT_EQ(system_message(static_cast<std::int32_t>(code)), expected.text);
        EXPECT_EQ(error_display(IoError::os(static_cast<std::int32_t>(code))),
                  expected.text + " (os error " + std::to_string(code) + ")");
    }
}

TEST(SystemMessage, UnknownCodeNamesTheLookupsOwnError)
{
    // In decimal this is 268435200, the number in the expected text.
    const DWORD unknown = 0x0FFFFF00;
    Platform expected = ask_platform(0x1200, nullptr, unknown);
    ASSERT_NE(expected.error, 0u) << "the system knows code " << unknown;
    EXPECT_EQ(system_message(static_cast<std::int32_t>(unknown)),
              "OS Error 268435200 (FormatMessageW() returned error " + std::to_string(expected.error) + ")");
}

TEST(SystemMessage, NtStatusCodesAreLookedUpInNtdll)
{
    // STATUS_ACCESS_DENIED with bit 28 set, as an NT status shows up as a code.
    const DWORD code = 0xD0000022;
    // 0x1A00 adds FORMAT_MESSAGE_FROM_HMODULE (0x800), so ntdll's message table is searched as
    // well. The code passed has bit 28 cleared: 0xD0000022 becomes 0xC0000022.
    Platform expected = ask_platform(0x1A00, GetModuleHandleW(L"NTDLL.DLL"), 0xC0000022);
    // Either outcome is accepted, as long as it matches the platform's. The failure text shows the
    // cleared code, 0xC0000022, as a signed number.
    std::string shown = expected.error == 0
                            ? expected.text
                            : "OS Error -1073741790 (FormatMessageW() returned error " +
                                  std::to_string(expected.error) + ")";
    EXPECT_EQ(system_message(static_cast<std::int32_t>(code)), shown);
    // The suffix keeps the code as it was given: 0xD0000022 is -805306334 when signed, so the two
    // numbers can differ in one message.
    EXPECT_EQ(error_display(IoError::os(static_cast<std::int32_t>(code))), shown + " (os error -805306334)");
}

}  // namespace
}  // namespace tovel
