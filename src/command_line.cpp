/*
 * Turns the arguments into an answer (help, version or a usage error) or into nullopt when there
 * is nothing to answer. Arguments are read left to right, and the first option other than "--"
 * settles the result at once. Operands are refused only after the whole list has been read.
 */
#include "command_line.h"

#include <algorithm>

#include "utf8.h"

namespace tovel {
namespace {

CommandLineAnswer refusal(const CommandLineTexts& texts, std::string_view what)
{
    return {USAGE_EXIT_STATUS, "",
            "tovel: " + std::string(what) + "\nTry 'tovel " + std::string(texts.help_hint) +
                "' for more information.\n"};
}

bool is_option(const CommandLineTexts& texts, std::string_view argument)
{
    if (argument.size() < 2)
        return false;  // "-" and "/" are operands, as "" is
    return argument.starts_with('-') || (texts.slash_options && argument.starts_with('/'));
}

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(std::span<const std::string_view> arguments,
                                                     const CommandLineTexts& texts, std::string_view version)
{
    bool options_ended = false;
    bool operand = false;
    for (std::string_view argument : arguments) {
        if (options_ended || !is_option(texts, argument)) {
            // Only noted here, so that a later option still decides: "x --help" gives the usage
            // with status 0, while "x" alone is refused after the loop.
            operand = true;
        } else if (argument == "--") {
            // From here on even "--help" or a second "--" counts as an operand.
            options_ended = true;
        } else if (std::ranges::find(texts.help_options, argument) != texts.help_options.end()) {
            return CommandLineAnswer{0, std::string(texts.usage), ""};
        } else if (argument == "--version") {
            return CommandLineAnswer{0,
                                     "tovel " + std::string(version) +
                                         "\n"
                                         "Copyright (C) 2026 Calvoda Fenwright\n"
                                         "Published under the MIT licence; there is no warranty.\n",
                                     ""};
        } else {
            return refusal(texts, "unrecognized option '" + utf8_for_terminal(argument) + "'");
        }
    }
    if (operand)
        return refusal(texts, "takes no arguments");
    // Reached with no arguments at all or with a lone "--".
    return std::nullopt;
}

}  // namespace tovel
