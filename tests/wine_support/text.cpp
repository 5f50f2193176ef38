/*
 * Converts between UTF-16 and UTF-8 and fetches system messages as UTF-8. Each conversion calls
 * the Win32 function twice, first for the length and then to fill a string of that size.
 */
#include "text.h"

#include <gtest/gtest.h>

#include "windows/win32.h"

namespace tovel::testing {

std::string to_utf8(std::wstring_view text)
{
    // The Win32 call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // An explicit length means that no terminator is counted or written: one unit U+00E9 gives n =
    // 2.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                        nullptr);
    return bytes;
}

std::wstring to_wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring units(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), units.data(), n);
    return units;
}

std::string system_text(std::int32_t code)
{
    wchar_t buffer[2048];
    // Ignoring inserts leaves placeholders such as %1 in the text, since no arguments are passed
    // for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buffer, 2048, nullptr);
    EXPECT_NE(n, 0u) << "no system text for " << code;
    std::wstring text(buffer, n);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return to_utf8(text);
}

}  // namespace tovel::testing
