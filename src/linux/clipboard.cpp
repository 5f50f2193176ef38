#include "linux/clipboard.h"

#include <vector>

namespace tovel {

std::expected<FileList, ClipboardUnavailable> read_clipboard_files(const SelectionReader& wayland,
                                                                   const SelectionReader& x11,
                                                                   std::string_view host_name,
                                                                   ReadBudget& budget)
{
    auto result = wayland(budget);
    std::string wayland_cause;
    if (!result && result.error().why == SelectionUnavailable::Why::no_server) {
        wayland_cause = std::move(result.error().cause);
        result = x11(budget);
    }
    if (result)
        return parse_file_list(result->type, result->bytes, host_name);

    // A clipboard that was read and holds no file list needs no excuse:
    // copying files again mends it. A missing compositor matters only when
    // no X server could be asked either (on an X11 desktop it is the rule).
    const SelectionUnavailable& failure = result.error();
    if (failure.why == SelectionUnavailable::Why::no_file_list)
        return std::unexpected(ClipboardUnavailable{});
    std::vector<std::string_view> causes;
    if (failure.why == SelectionUnavailable::Why::no_server && !wayland_cause.empty())
        causes.push_back(wayland_cause);
    if (!failure.cause.empty())
        causes.push_back(failure.cause);
    std::string line;
    for (std::string_view cause : causes)
        line.append(line.empty() ? "Cannot read the clipboard: " : "; ").append(cause);
    return std::unexpected(ClipboardUnavailable{0, std::move(line)});
}

}  // namespace tovel
