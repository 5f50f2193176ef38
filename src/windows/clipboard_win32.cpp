// Minimal first form; the full reader replaces it.
#include "windows/clipboard.h"

#include "windows/win32.h"
#include <shellapi.h>

namespace tovel {

std::expected<FileList, ClipboardUnavailable> read_clipboard_files()
{
    if (!OpenClipboard(nullptr))
        return std::unexpected(ClipboardUnavailable{GetLastError()});
    FileList files;
    HANDLE data = GetClipboardData(CF_HDROP);
    if (data != nullptr) {
        auto drop = static_cast<HDROP>(data);
        UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            UINT n = DragQueryFileW(drop, i, nullptr, 0);
            std::u16string units(n + 1, u'\0');
            DragQueryFileW(drop, i, reinterpret_cast<wchar_t*>(units.data()), n + 1);
            units.resize(n);
            files.push_back(path_display(path_from_wide(units)));
        }
    }
    CloseClipboard();
    if (data == nullptr)
        return std::unexpected(ClipboardUnavailable{});
    return files;
}

}  // namespace tovel
