// The choice of the clipboard type to take from what an owner offers.
#include "linux/clipboard.h"

#include <algorithm>

namespace tovel {

std::optional<std::string_view> choose_file_list_type(std::span<const std::string> offered)
{
    for (std::string_view wanted : {GNOME_COPIED_FILES, URI_LIST}) {
        if (std::ranges::find(offered, wanted) != offered.end()) {
            return wanted;
        }
    }
    return std::nullopt;
}

}  // namespace tovel
