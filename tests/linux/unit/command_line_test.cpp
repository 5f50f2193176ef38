// The Linux program's command line: which arguments are a run, which are
// answered, and which are refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace tovel {
namespace {

using Arguments = std::vector<std::string_view>;

// An empty result means the arguments ask for a run; otherwise it holds the exit status and the
// text for each stream.
std::optional<CommandLineAnswer> answer(const Arguments& arguments)
{
    // The version is passed in, so a test can expect "tovel 9.8.7" whatever the program's own
    // version is.
    return answer_command_line(arguments, platform_command_line(), "9.8.7");
}

// The whole text of a refusal: the reason, then the hint. Cases compare it entire, so a change to
// either line shows in each of them.
std::string refused(std::string_view what)
{
    return "tovel: " + std::string(what) + "\nTry 'tovel --help' for more information.\n";
}

TEST(CommandLine, RunsOnlyWithoutArguments)
{
    EXPECT_EQ(answer(Arguments{}), std::nullopt);
    // "--" only ends the options. With nothing after it there is still no argument to refuse.
    EXPECT_EQ(answer(Arguments{"--"}), std::nullopt);
}

TEST(CommandLine, RefusesEverythingButHelpAndVersion)
{
    struct Case {
        Arguments arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"-x"}, refused("unrecognized option '-x'")},
        {{"-h"}, refused("unrecognized option '-h'")},
        // A slash starts no option here: it may start a path.
        {{"/?"}, refused("takes no arguments")},
        {{"--helpx"}, refused("unrecognized option '--helpx'")},
        {{"--help=yes"}, refused("unrecognized option '--help=yes'")},
        {{"--HELP"}, refused("unrecognized option '--HELP'")},
        {{"---"}, refused("unrecognized option '---'")},
        {{"file"}, refused("takes no arguments")},
        {{"-"}, refused("takes no arguments")},
        {{""}, refused("takes no arguments")},
        {{"a", "b"}, refused("takes no arguments")},
        // After "--" nothing is an option.
        {{"--", "--help"}, refused("takes no arguments")},
        // Options are read before the others, in their order.
        {{"file", "-x"}, refused("unrecognized option '-x'")},
        {{"-x", "--help"}, refused("unrecognized option '-x'")},
        // An argument is shown as a name is: never obeyed by the terminal.
        {{"-\x1B]0;PWNED\x07\x1B[2J"}, refused("unrecognized option '-\\u{1b}]0;PWNED\\u{7}\\u{1b}[2J'")},
        {{"--caf\xE9\n"}, refused("unrecognized option '--caf\xEF\xBF\xBD\\u{a}'")},
        {{"\x1B[2J"}, refused("takes no arguments")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.arguments.begin(), c.arguments.end())));
        // A refusal has status 2 and leaves standard output empty.
        EXPECT_EQ(answer(c.arguments), (CommandLineAnswer{2, "", c.err}));
    }
}

// Arguments are read from the left until one decides: "--help" before "-x" answers with the help,
// while "-x" before "--help" is refused in the test above. A plain argument such as "extra"
// decides nothing while an option may still follow.
TEST(CommandLine, TheFirstOfHelpAndVersionAnswers)
{
    struct Case {
        Arguments arguments;
        std::string_view first_line;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: tovel"},
        {{"--help", "extra"}, "Usage: tovel"},
        {{"extra", "--help"}, "Usage: tovel"},
        {{"--help", "-x"}, "Usage: tovel"},
        {{"--help", "--version"}, "Usage: tovel"},
        {{"--version"}, "tovel 9.8.7"},
        {{"--version", "--help"}, "tovel 9.8.7"},
    };
    for (const auto& c : cases) {
        auto given = answer(c.arguments);
        // Ends the test here on an empty result, which the lines below would dereference.
        ASSERT_TRUE(given);
        EXPECT_EQ(given->status, 0);
        EXPECT_EQ(given->err, "");
        EXPECT_EQ(given->out.substr(0, given->out.find('\n')), c.first_line);
    }
}

TEST(CommandLine, HelpFitsATerminalAndPointsToTheManual)
{
    auto given = answer(Arguments{"--help"});
    ASSERT_TRUE(given);
    const std::string& help = given->out;
    EXPECT_TRUE(help.ends_with("\n\nSee tovel(1).\n"));
    // Each pass takes one line without its line feed and goes on just past it. The line feed that
    // ends the text brings `at` to the size, which ends the loop.
    for (std::size_t at = 0, end; at < help.size(); at = end + 1) {
        end = help.find('\n', at);
        // The length is counted in bytes, so a character of several bytes counts more than once.
        EXPECT_LE(end - at, 79u) << help.substr(at, end - at);
    }
    // The space after each number matters: without it "\n  1" would also be found in the line for
    // 101.
    for (std::string_view status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  101 "})
        EXPECT_NE(help.find(status), std::string::npos) << status;
}

}  // namespace
}  // namespace tovel
