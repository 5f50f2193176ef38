#include "linux/clipboard.h"

namespace tovel {

std::expected<FileList, ClipboardUnavailable> read_clipboard_files()
{
    return read_clipboard_files(read_wayland_selection, read_x11_selection, this_host_name());
}

}  // namespace tovel
