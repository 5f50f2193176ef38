#include "windows/clipboard.h"

#include "windows/win32.h"
#include <shellapi.h>

namespace tovel {
namespace {

using DragQueryFileFunction = UINT(WINAPI*)(HDROP, UINT, LPWSTR, UINT);

// SHELL32 is loaded only when there is a drop list to read: imported, it
// (and the DLLs it pulls in) would load into every run, a good part of the
// start-up time. Only from the system folder, never from the current one.
DragQueryFileFunction drag_query_file_w()
{
    static const DragQueryFileFunction function = []() -> DragQueryFileFunction {
        HMODULE shell32 = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (shell32 == nullptr)
            return nullptr;
        return reinterpret_cast<DragQueryFileFunction>(
            reinterpret_cast<void*>(GetProcAddress(shell32, "DragQueryFileW")));
    }();
    return function;
}

class Win32Clipboard final : public ClipboardCalls {
public:
    // No owner window: the program only reads, and has no window.
    bool open_clipboard() override { return OpenClipboard(nullptr) != FALSE; }
    void sleep_zero() override { Sleep(0); }
    void* get_clipboard_data() override
    {
        HANDLE data = GetClipboardData(CF_HDROP);
        // A list that cannot be read counts as no list.
        return data != nullptr && drag_query_file_w() != nullptr ? data : nullptr;
    }
    void* global_lock(void* handle) override { return GlobalLock(static_cast<HGLOBAL>(handle)); }
    void global_unlock(void* handle) override { GlobalUnlock(static_cast<HGLOBAL>(handle)); }
    std::uint32_t drag_query_file(void* drop, std::uint32_t index, char16_t* buffer,
                                  std::uint32_t size) override
    {
        return drag_query_file_w()(static_cast<HDROP>(drop), index, reinterpret_cast<wchar_t*>(buffer), size);
    }
    bool impersonate_anonymous_token() override { return ImpersonateAnonymousToken(GetCurrentThread()) != FALSE; }
    void close_clipboard() override { CloseClipboard(); }
    void revert_to_self() override { RevertToSelf(); }
    std::uint32_t last_error() override { return GetLastError(); }
};

}  // namespace

ClipboardCalls& win32_clipboard()
{
    static Win32Clipboard calls;
    return calls;
}

std::expected<FileList, ClipboardUnavailable> read_clipboard_files() { return read_clipboard_files(win32_clipboard()); }

}  // namespace tovel
