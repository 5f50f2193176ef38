/*
 * Decides from the arguments alone whether the program runs or answers. One pass goes over them:
 * the first option ahead of a bare -- settles the answer, while operands are only remembered and
 * refused after the loop. Nothing is printed here; the text for each stream and the exit status go
 * back to the caller as a value, and an empty optional lets the run start.
 */
#include "linux/command_line.h"

#include "path.h"

namespace tovel {
namespace {

constexpr std::string_view USAGE =
    "Usage: tovel\n"
    "Copy the files on the desktop clipboard into the current directory.\n"
    "\n"
    "Select files in a file manager and choose Copy, then run tovel in the\n"
    "directory where the copies should go. Each file is copied under its own name,\n"
    "or under the first free stem_N.ext; nothing is overwritten, and the sources\n"
    "stay as they are.\n"
    "\n"
    "The clipboard is read from the Wayland compositor that WAYLAND_DISPLAY names\n"
    "(through its data-control protocol), else from the X server that DISPLAY\n"
    "names.\n"
    "\n"
    "tovel takes no arguments other than these:\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0    a run, also when single files failed or no files were found\n"
    "  1    the current directory cannot be determined\n"
    "  2    the arguments were refused\n"
    "  101  a report line could not be written, or memory ran out\n"
    "\n"
    "See tovel(1).\n";

CommandLineAnswer refusal(std::string_view what)
{
    return {USAGE_EXIT_STATUS, "",
            "tovel: " + std::string(what) + "\nTry 'tovel --help' for more information.\n"};
}

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(std::span<const std::string_view> arguments,
                                                     std::string_view version)
{
    // Once -- is seen, even --help counts as an operand: "-- --help" leaves the loop with operand
    // set and is refused instead of showing the help.
    bool options_ended = false;
    bool operand = false;
    for (std::string_view argument : arguments) {
        // A lone - lands here, and so does an empty argument, since it does not start with a dash.
        // The loop goes on, because in "file --version" the later option still wins.
        if (options_ended || argument == "-" || !argument.starts_with('-')) {
            operand = true;
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--help") {
            return CommandLineAnswer{0, std::string(USAGE), ""};
        } else if (argument == "--version") {
            return CommandLineAnswer{0,
                                     "tovel " + std::string(version) +
                                         "\n"
                                         "Copyright (C) 2026 Calvoda Fenwright\n"
                                         "Published under the MIT licence; there is no warranty.\n",
                                     ""};
        } else {
            // The argument is shown, never obeyed, as a name is.
            return refusal("unrecognized option '" + path_display(argument) + "'");
        }
    }
    if (operand)
        return refusal("takes no arguments");
    return std::nullopt;
}

}  // namespace tovel
