// The program's command line. A run takes no arguments; the help, the
// version and a refusal of anything else are answered instead, so that no
// argument ever copies files that nobody asked for. The decision is the
// same everywhere; each platform gives its own texts and spellings.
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

// A platform's command line: how its users ask for help, and what it says.
struct CommandLineTexts {
    std::span<const std::string_view> help_options;  // each asks for the usage
    std::string_view help_hint;                      // the one the refusal names
    bool slash_options;  // an argument that starts with "/" is an option too (Windows)
    std::string_view usage;
};

// The Linux and the Windows texts; each platform's core holds its own.
const CommandLineTexts& platform_command_line();

// None when the arguments (those after the program's name) ask for a run:
// none at all, or a lone "--". Otherwise the answer, and neither the
// clipboard nor any file is touched. Options are read first, as getopt
// reads them: the first help option, --version or unknown option decides;
// an argument that is no option is refused only when none did. An
// argument is shown, never obeyed, as a name is.
std::optional<CommandLineAnswer> answer_command_line(std::span<const std::string_view> arguments,
                                                     const CommandLineTexts& texts, std::string_view version);

}  // namespace tovel
