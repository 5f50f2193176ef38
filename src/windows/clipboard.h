// The clipboard's file-drop list (CF_HDROP), read only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "services.h"

namespace tovel {

// UTF-16 as UTF-8 text: exactly the units given (a 0 unit included), each
// surrogate without its partner shown as U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// The clipboard and shell calls the reader makes, one Win32 function each,
// so that the order of calls and the release on every path can be tested
// without Windows. Handles are opaque.
class ClipboardCalls {
public:
    virtual ~ClipboardCalls() = default;
    virtual bool open_clipboard() = 0;                    // OpenClipboard(NULL)
    virtual void sleep_zero() = 0;                        // Sleep(0)
    virtual void* get_clipboard_data() = 0;               // GetClipboardData(CF_HDROP)
    virtual void* global_lock(void* handle) = 0;          // GlobalLock
    virtual void global_unlock(void* handle) = 0;         // GlobalUnlock
    // DragQueryFileW(drop, index, buffer, size).
    virtual std::uint32_t drag_query_file(void* drop, std::uint32_t index, char16_t* buffer,
                                          std::uint32_t size) = 0;
    virtual bool impersonate_anonymous_token() = 0;       // ...(GetCurrentThread())
    virtual void close_clipboard() = 0;                   // CloseClipboard
    virtual void revert_to_self() = 0;                    // RevertToSelf
    virtual std::uint32_t last_error() = 0;               // GetLastError
};

// How many times the clipboard is asked to open before giving up.
inline constexpr int CLIPBOARD_OPEN_ATTEMPTS = 11;

// The drop list's entries, in order, over the given calls. The clipboard is
// open only inside this call.
[[nodiscard]] std::expected<FileList, ClipboardUnavailable> read_clipboard_files(ClipboardCalls& calls);

// Windows only: the real clipboard's calls, and the list read through them.
ClipboardCalls& win32_clipboard();
[[nodiscard]] std::expected<FileList, ClipboardUnavailable> read_clipboard_files();

}  // namespace tovel
