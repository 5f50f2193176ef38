#include "linux/clipboard.h"

#include <vector>

namespace tovel {

std::expected<FileList, ClipboardUnavailable> read_clipboard_files(const SelectionReader& wayland,
                                                                   const SelectionReader& x11,
                                                                   std::string_view host_name)
{
    std::vector<std::string> causes;
    auto result = wayland();
    if (!result && result.error().why == SelectionUnavailable::Why::no_server) {
        if (!result.error().cause.empty())
            causes.push_back(std::move(result.error().cause));
        result = x11();
    }
    if (result)
        return parse_file_list(result->type, result->bytes, host_name);

    // A clipboard that was read and holds no file list needs no excuse:
    // copying files again mends it. The servers that were missing on the
    // way there (no compositor on an X11 desktop) are of no interest then.
    if (result.error().why == SelectionUnavailable::Why::no_file_list)
        return std::unexpected(ClipboardUnavailable{});
    if (!result.error().cause.empty())
        causes.push_back(std::move(result.error().cause));
    std::string line;
    for (const std::string& cause : causes)
        line += (line.empty() ? "Cannot read the clipboard: " : "; ") + cause;
    return std::unexpected(ClipboardUnavailable{0, std::move(line)});
}

}  // namespace tovel
