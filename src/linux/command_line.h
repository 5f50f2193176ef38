// The Linux program's command line. It takes no arguments, but answers
// --help and --version as Linux commands do, and refuses anything else
// rather than copying files that nobody asked for.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovel {

// What the program prints instead of a run, and its exit status.
struct CommandLineAnswer {
    int status;
    std::string out;
    std::string err;

    friend bool operator==(const CommandLineAnswer&, const CommandLineAnswer&) = default;
};

// The status of a command line that was refused.
inline constexpr int USAGE_EXIT_STATUS = 2;

// None when the arguments (those after the program's name) ask for a run:
// none at all, or a lone "--". Otherwise the answer, and neither the
// clipboard nor any file is touched. Options are read first, as getopt
// reads them: the first of --help, --version or an unknown option decides;
// an argument that is no option is refused only when none did.
std::optional<CommandLineAnswer> answer_command_line(std::span<const std::string_view> arguments,
                                                     std::string_view version);

}  // namespace tovel
