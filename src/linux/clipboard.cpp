#include "linux/clipboard.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tovel {

std::expected<SelectionData, SelectionUnavailable> take_file_list(std::span<const std::string> offered,
                                                                  const TypeAsk& ask)
{
    std::optional<SelectionData> empty;
    for (std::string_view type : FILE_LIST_TYPES) {
        if (std::ranges::find(offered, type) == offered.end())
            continue;
        auto answer = ask(type);
        if (!answer)
            return std::unexpected(std::move(answer.error()));
        // A refused type is passed over as an empty one is: an owner may
        // list a type that it then cannot give, and serve the next one.
        if (!*answer)
            continue;
        if (!(*answer)->empty())
            return SelectionData{std::string(type), std::move(**answer)};
        if (!empty)
            empty = SelectionData{std::string(type), {}};
    }
    if (empty)
        return std::move(*empty);
    return std::unexpected(SelectionUnavailable{SelectionUnavailable::Why::no_file_list, {}});
}

std::string quoted_for_cause(std::string_view value) { return "\"" + path_display(value) + "\""; }

std::expected<FileList, ClipboardUnavailable> read_clipboard_files(const SelectionReader& wayland,
                                                                   const SelectionReader& x11,
                                                                   std::string_view host_name,
                                                                   std::string_view x_display,
                                                                   ReadBudget& budget)
{
    using Why = SelectionUnavailable::Why;
    auto result = wayland(budget);
    std::string wayland_cause;
    // A compositor that answered without data-control is worth naming
    // whatever X11 then says: on that desktop the user expects Wayland to
    // serve.
    bool wayland_matters = false;
    if (!result && (result.error().why == Why::no_server || result.error().why == Why::no_data_control)) {
        wayland_matters = result.error().why == Why::no_data_control;
        wayland_cause = std::move(result.error().cause);
        result = x11(budget);
    }
    if (result)
        return parse_file_list(result->type, std::move(result->bytes), host_name);

    // A clipboard that was read and holds no file list needs no excuse:
    // copying files again mends it. A missing compositor matters only when
    // no X server could be asked either (on an X11 desktop it is the rule).
    const SelectionUnavailable& failure = result.error();
    if (failure.why == Why::no_file_list && !wayland_matters)
        return std::unexpected(ClipboardUnavailable{});
    std::vector<std::string> causes;
    if (!wayland_cause.empty() && (wayland_matters || failure.why == Why::no_server))
        causes.push_back(std::move(wayland_cause));
    if (failure.why == Why::no_file_list)
        causes.push_back("the X display " + quoted_for_cause(x_display) + " holds no file list");
    else if (!failure.cause.empty())
        causes.push_back(failure.cause);
    std::string line;
    for (const std::string& cause : causes)
        line.append(line.empty() ? "Cannot read the clipboard: " : "; ").append(cause);
    return std::unexpected(ClipboardUnavailable{0, std::move(line)});
}

}  // namespace tovel
