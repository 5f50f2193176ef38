// Reads the Wayland selection once and prints what the reader gave:
//   type=<type>\n followed by the bytes, status 0; or
//   why=<no_server|no_answer|no_file_list|no_data_control>\ncause=<cause>\n, status 1.
#include <cstdio>
#include <string_view>

#include "linux/clipboard.h"

namespace {

// Writes by length, because a string_view need not end in a null and selection bytes may contain
// zeros.
void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string_view why_name(tovel::SelectionUnavailable::Why why)
{
    using Why = tovel::SelectionUnavailable::Why;
    switch (why) {
    case Why::no_server: return "no_server";
    case Why::no_answer: return "no_answer";
    case Why::no_file_list: return "no_file_list";
    case Why::no_data_control: return "no_data_control";
    }
    // Reached only if the value matches none of the cases above.
    return "unknown";
}

}  // namespace

int main()
{
    tovel::ReadBudget budget(tovel::CLIPBOARD_READ_TIME, tovel::CLIPBOARD_READ_BYTES);
    const auto selection = tovel::read_wayland_selection(budget);
    if (!selection) {
        put("why=");
        put(why_name(selection.error().why));
        put("\ncause=");
        put(selection.error().cause);
        put("\n");
        return 1;
    }
    put("type=");
    put(selection->type);
    put("\n");
    // Nothing is added after the bytes, so whatever follows the first newline of the output is
    // exactly what was read.
    put(selection->bytes);
    // Flushing here, not at exit, lets a failed write of buffered output become status 2, distinct
    // from 1 for no selection.
    return std::fflush(stdout) == 0 ? 0 : 2;
}
