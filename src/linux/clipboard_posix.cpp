#include "linux/clipboard.h"

namespace tovel {

std::expected<FileList, ClipboardUnavailable> read_clipboard_files()
{
    ReadBudget budget(CLIPBOARD_READ_TIME, CLIPBOARD_READ_BYTES);
    return read_clipboard_files(read_wayland_selection, read_x11_selection, this_host_name(), budget);
}

}  // namespace tovel
