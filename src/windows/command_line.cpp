// tovel.exe's command line: /? and -h, as Windows commands answer them,
// beside --help and --version.
#include <array>

#include "command_line.h"

namespace tovel {
namespace {

// Plain text, not built from HELP_OPTIONS, so a spelling added to or dropped from that array has
// to be changed here by hand too.
constexpr std::string_view USAGE =
    "Usage: tovel\n"
    "Copy the files on the clipboard into the current folder.\n"
    "\n"
    "Select files in Explorer and choose Copy (Ctrl+C), then run tovel in the\n"
    "folder where the copies should go. Each file is copied under its own name,\n"
    "or under the first free stem_N.ext; nothing is overwritten, and the sources\n"
    "stay as they are. Folders are never copied.\n"
    "\n"
    "tovel takes no arguments other than these:\n"
    "  /?, -h, --help  show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0           a run, also when single files failed or no files were found\n"
    "  1           the current folder cannot be determined\n"
    "  2           the arguments were refused\n"
    "  101         a report line could not be written, or memory ran out\n"
    "  0xC000013A  stopped by Ctrl+C, Ctrl+Break or the console's closing\n";

// The count is part of the type: a fourth spelling without raising it does not compile, while a
// count above the entries given would add empty strings to the list.
constexpr std::array<std::string_view, 3> HELP_OPTIONS{"/?", "-h", "--help"};

constexpr CommandLineTexts TEXTS{HELP_OPTIONS, "/?", true, USAGE};

}  // namespace

// The reference is to a compile-time constant with static storage, so it stays valid for the whole
// run.
const CommandLineTexts& platform_command_line() { return TEXTS; }

}  // namespace tovel
