// The clipboard's file-drop list (CF_HDROP), read only.
#pragma once

#include <expected>

#include "services.h"

namespace tovel {

// Windows only.
[[nodiscard]] std::expected<FileList, ClipboardUnavailable> read_clipboard_files();

}  // namespace tovel
