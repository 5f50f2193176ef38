// Puts a file-drop list on the clipboard, as a shell's copy does. The list
// stays while this process lives (it keeps the desktop's client alive).
#pragma once

#include <string>
#include <vector>

namespace tovel::testing {

// False when the clipboard could not be set.
bool set_clipboard_files(const std::vector<std::wstring>& paths);

}  // namespace tovel::testing
