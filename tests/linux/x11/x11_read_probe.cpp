// Reads the X11 clipboard as the program does and prints what it found:
//   type: <the type taken>
//   entry: <decoded path>            (one per local entry)
//   refused: <entry text>: <reason>  (one per entry that names no local file)
// or, when nothing could be taken,
//   unavailable: <no_server|no_answer|no_file_list>: <cause>
// Exit status 0 when a list was read, 2 when not.
//
// x11_read_probe --time N MAX_MS reads N times and prints the median time
// of one read instead; exit status 1 when the median is above MAX_MS, or
// when a read did not reach the owner (no server, no answer).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "linux/clipboard.h"

int main(int argc, char** argv)
{
    using namespace tovel;
    if (argc == 4 && std::string(argv[1]) == "--time") {
        std::vector<double> ms;
        for (int i = 0; i < std::atoi(argv[2]); ++i) {
            auto start = std::chrono::steady_clock::now();
            ReadBudget budget(CLIPBOARD_READ_TIME, CLIPBOARD_READ_BYTES);
            auto read = read_x11_selection(budget);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!read && read.error().why != SelectionUnavailable::Why::no_file_list) {
                std::printf("read %d did not reach the owner: %s\n", i + 1, read.error().cause.c_str());
                return 1;
            }
        }
        if (ms.empty())
            return 2;
        std::ranges::sort(ms);
        double median = ms[ms.size() / 2];
        std::printf("median read of %zu: %.2f ms\n", ms.size(), median);
        return median <= std::atof(argv[3]) ? 0 : 1;
    }
    ReadBudget budget(CLIPBOARD_READ_TIME, CLIPBOARD_READ_BYTES);
    auto read = read_x11_selection(budget);
    std::string out;
    if (!read) {
        const char* why[] = {"no_server", "no_answer", "no_file_list"};
        out = std::string("unavailable: ") + why[static_cast<int>(read.error().why)] + ": " + read.error().cause +
              "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 2;
    }
    out = "type: " + read->type + "\n";
    for (const FileEntry& e : parse_file_list(read->type, std::move(read->bytes), this_host_name())) {
        if (e.refusal)
            out += "refused: " + std::string(e.path) + ": " + error_display(*e.refusal) + "\n";
        else
            out += "entry: " + std::string(e.path) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
