// The Linux program's command line: --help and --version, as Linux
// commands answer them.
#include <array>

#include "command_line.h"

namespace tovel {
namespace {

// Gathers the fixed texts of the command line into one constant, which platform_command_line()
// hands out by reference. The exit statuses are spelled out by hand: 2 repeats USAGE_EXIT_STATUS,
// so a change there must be made here too.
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

// The size is part of the type: a second spelling needs the 1 raised to 2, or the initializer does
// not compile.
constexpr std::array<std::string_view, 1> HELP_OPTIONS{"--help"};

constexpr CommandLineTexts TEXTS{HELP_OPTIONS, "--help", false, USAGE};

}  // namespace

// TEXTS has static storage, so the reference stays valid for the whole run and callers need no
// copy.
const CommandLineTexts& platform_command_line() { return TEXTS; }

}  // namespace tovel
