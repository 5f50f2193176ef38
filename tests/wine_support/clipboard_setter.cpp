/*
 * Places file lists or text on the clipboard, or keeps the clipboard open so that others are shut
 * out. Both setters follow one order: open with retries, empty, hand over a global memory block,
 * close. Emptying after opening makes this object's window the owner, which SetClipboardData
 * relies on. Errors travel back as Win32 codes, with 0 for success.
 */
#include "clipboard_setter.h"

#include <cstring>

namespace tovel::testing {
namespace {

// The layout of the shell's DROPFILES header.
struct DropFilesHeader {
    // Counted in bytes from the start of the block; drop_files_block puts the names right behind
    // the header, so this is the header's size, 20.
    DWORD files_offset;  // pFiles
    POINT point;         // pt
    BOOL non_client;     // fNC
    BOOL wide;           // fWide
};

// Copies the bytes into movable global memory, the kind SetClipboardData requires. The clipboard
// must be open. Ownership passes only on success, so a failure frees the block here.
DWORD put(UINT format, const void* bytes, std::size_t size)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr)
        return GetLastError();
    void* target = GlobalLock(memory);
    std::memcpy(target, bytes, size);
    GlobalUnlock(memory);
    if (SetClipboardData(format, memory) == nullptr) {
        DWORD error = GetLastError();
        GlobalFree(memory);
        // A failure without an error code still gives a nonzero result, so that callers do not
        // take it for success.
        return error ? error : 1;
    }
    return 0;  // the clipboard owns the memory now
}

}  // namespace

// For the one entry "C:\a" the names take 4 + 1 + 1 = 6 units, or 12 bytes, and the block 20 + 12
// = 32. An empty list leaves just the final 0 unit.
std::vector<unsigned char> drop_files_block(const std::vector<std::wstring>& entries)
{
    DropFilesHeader header{sizeof(DropFilesHeader), {0, 0}, FALSE, TRUE};
    std::wstring names;
    for (const auto& entry : entries) {
        names += entry;
        names += L'\0';
    }
    names += L'\0';
    std::vector<unsigned char> block(sizeof header + names.size() * sizeof(wchar_t));
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, names.data(), names.size() * sizeof(wchar_t));
    return block;
}

ClipboardSetter::ClipboardSetter()
{
    window_ = CreateWindowExW(0, L"STATIC", L"tovel test clipboard owner", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
}

ClipboardSetter::~ClipboardSetter()
{
    release();
    if (window_ != nullptr)
        DestroyWindow(window_);
}

DWORD ClipboardSetter::open()
{
    if (window_ == nullptr)
        return ERROR_INVALID_WINDOW_HANDLE;
    // Another program may have the clipboard open for a moment, so this tries 50 times, 20 ms
    // apart, for about a second in all.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (OpenClipboard(window_))
            return 0;
        Sleep(20);
    }
    return GetLastError();
}

DWORD ClipboardSetter::set_files(const std::vector<std::wstring>& entries)
{
    if (DWORD error = open())
        return error;
    EmptyClipboard();
    auto block = drop_files_block(entries);
    DWORD error = put(CF_HDROP, block.data(), block.size());
    CloseClipboard();
    return error;
}

DWORD ClipboardSetter::set_text(const std::wstring& text)
{
    if (DWORD error = open())
        return error;
    EmptyClipboard();
    // The extra unit carries the terminator that CF_UNICODETEXT data must end with: "ab" takes 6
    // bytes.
    DWORD error = put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    CloseClipboard();
    return error;
}

DWORD ClipboardSetter::hold()
{
    if (DWORD error = open())
        return error;
    held_ = true;
    return 0;
}

// Does nothing unless hold() succeeded, so the destructor can call it in either case.
void ClipboardSetter::release()
{
    if (held_)
        CloseClipboard();
    held_ = false;
}

ClipboardSetter& shared_clipboard()
{
    static ClipboardSetter setter;
    return setter;
}

}  // namespace tovel::testing
