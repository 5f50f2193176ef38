/*
 * Builds one movable memory block, a DROPFILES header followed by the wide paths, and hands it to
 * the clipboard as CF_HDROP. The block is filled before the clipboard is opened, so other programs
 * are kept out only for the emptying and setting.
 */
#include "clipboard_files.h"

#include <cstring>

#include "windows/win32.h"
#include <shlobj.h>

namespace tovel::testing {
namespace {

// A window of our own to own the clipboard: opened without an owner,
// EmptyClipboard leaves none and SetClipboardData fails.
HWND clipboard_owner()
{
    static HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
    return window;
}

}  // namespace

bool set_clipboard_files(const std::vector<std::wstring>& paths)
{
    // DROPFILES, then each path with its 0, then one more 0.
    std::size_t units = 1;
    // For "a" and "bc" this gives 1 + 2 + 3 = 6 units.
    for (const auto& p : paths)
        units += p.size() + 1;
    std::size_t size = sizeof(DROPFILES) + units * sizeof(wchar_t);
    // The zero fill supplies the list's last 0, which the copy loop never writes.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (memory == nullptr)
        return false;
    auto* bytes = static_cast<unsigned char*>(GlobalLock(memory));
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::memcpy(bytes, &header, sizeof header);
    auto* at = reinterpret_cast<wchar_t*>(bytes + sizeof(DROPFILES));
    for (const auto& p : paths) {
        std::memcpy(at, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
        at += p.size() + 1;
    }
    GlobalUnlock(memory);

    HWND owner = clipboard_owner();
    bool opened = false;
    // Another program may have the clipboard open for a moment, so this retries for about a
    // second.
    for (int attempt = 0; attempt < 50 && !opened; ++attempt) {
        opened = OpenClipboard(owner) != FALSE;
        if (!opened)
            Sleep(20);
    }
    if (!opened) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    bool set = SetClipboardData(CF_HDROP, memory) != nullptr;
    CloseClipboard();
    // After a successful set the system owns the block; only a refused one is still ours to free.
    if (!set)
        GlobalFree(memory);
    return set;
}

}  // namespace tovel::testing
