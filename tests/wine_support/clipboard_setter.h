// Puts things on the Windows clipboard for the program to find, from a
// message-only window this process owns. The clipboard lives only while a
// desktop client does: keep this process running while the program reads.
#pragma once

#include <string>
#include <vector>

#include "windows/win32.h"

namespace tovel::testing {

class ClipboardSetter {
public:
    ClipboardSetter();
    ~ClipboardSetter();
    ClipboardSetter(const ClipboardSetter&) = delete;
    ClipboardSetter& operator=(const ClipboardSetter&) = delete;

    // A CF_HDROP list (DROPFILES with wide names) of exactly these entries.
    // Returns GetLastError of the step that failed, 0 on success.
    DWORD set_files(const std::vector<std::wstring>& entries);
    // CF_UNICODETEXT only.
    DWORD set_text(const std::wstring& text);
    // Opens the clipboard with this window as its owner and keeps it open
    // until release(): other programs cannot open it meanwhile.
    DWORD hold();
    void release();

private:
    DWORD open();
    HWND window_ = nullptr;
    bool held_ = false;
};

// One setter for the whole test program, made on first use.
ClipboardSetter& shared_clipboard();

// The DROPFILES block for these entries: the header, then each name with
// its terminator, then one more 0 unit.
std::vector<unsigned char> drop_files_block(const std::vector<std::wstring>& entries);

}  // namespace tovel::testing
