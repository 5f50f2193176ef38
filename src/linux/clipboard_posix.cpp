/*
 * Supplies the two real readers, the host name and one budget that both readers share.
 */
#include "linux/clipboard.h"

#include <cstdlib>

namespace tovel {

std::expected<FileList, ClipboardUnavailable> read_clipboard_files()
{
    ReadBudget budget(CLIPBOARD_READ_TIME, CLIPBOARD_READ_BYTES);
    // May be null, which a string_view cannot be built from, so an unset DISPLAY is passed as an
    // empty name.
    const char* x_display = std::getenv("DISPLAY");
    return read_clipboard_files(read_wayland_selection, read_x11_selection, this_host_name(),
                                x_display != nullptr ? x_display : "", budget);
}

}  // namespace tovel
