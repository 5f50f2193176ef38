// tovel.exe's command line: which arguments are a run, which are answered,
// and which are refused, with the Windows spellings.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace tovel {
namespace {

using Arguments = std::vector<std::string_view>;

// An empty optional means the arguments ask for a run. The version is a fixed text, so the
// --version cases can expect exactly "tovel 9.8.7".
std::optional<CommandLineAnswer> answer(const Arguments& arguments)
{
    return answer_command_line(arguments, platform_command_line(), "9.8.7");
}

// Builds the whole error text, both line ends included, because the cases compare err in full and
// not by its first line.
std::string refused(std::string_view what)
{
    return "tovel: " + std::string(what) + "\nTry 'tovel /?' for more information.\n";
}

TEST(CommandLine, RunsOnlyWithoutArguments)
{
    EXPECT_EQ(answer(Arguments{}), std::nullopt);
    // A lone "--" leaves nothing after it, so it still runs; {"--", "/?"} below is refused, since
    // "/?" is then an argument and no longer an option.
    EXPECT_EQ(answer(Arguments{"--"}), std::nullopt);
}

TEST(CommandLine, AnswersHelpAndVersionAndRefusesTheRest)
{
    struct Case {
        Arguments arguments;
        int status;
        std::string_view out_first_line;  // of standard output; the rest is the usage's
        std::string err;
    };
    // The first option decides: "--version" before "/?" gives the version, and "/x" before "/?" is
    // refused. A plain argument does not decide so early: "file" before "/?" still gets the help.
    // The literal split after \xAE keeps the hex escape from taking in the "e" of "exe".
    const Case cases[] = {
        {{"/?"}, 0, "Usage: tovel", ""},
        {{"-h"}, 0, "Usage: tovel", ""},
        {{"--help"}, 0, "Usage: tovel", ""},
        {{"--version"}, 0, "tovel 9.8.7", ""},
        {{"file", "/?"}, 0, "Usage: tovel", ""},
        {{"--version", "/?"}, 0, "tovel 9.8.7", ""},
        // A slash starts an option, as in every Windows command.
        {{"/x"}, 2, "", refused("unrecognized option '/x'")},
        {{"/h"}, 2, "", refused("unrecognized option '/h'")},
        {{"/help"}, 2, "", refused("unrecognized option '/help'")},
        {{"-?"}, 2, "", refused("unrecognized option '-?'")},
        {{"/x", "/?"}, 2, "", refused("unrecognized option '/x'")},
        {{"foo"}, 2, "", refused("takes no arguments")},
        {{"C:\\work"}, 2, "", refused("takes no arguments")},
        {{"/"}, 2, "", refused("takes no arguments")},
        {{"-"}, 2, "", refused("takes no arguments")},
        {{""}, 2, "", refused("takes no arguments")},
        {{"--", "/?"}, 2, "", refused("takes no arguments")},
        // What the terminal would act on is shown as an escape.
        {{"/\x1B[2J\x07"}, 2, "", refused("unrecognized option '/\\u{1b}[2J\\u{7}'")},
        {{"-\xE2\x80\xAE" "exe.txt"}, 2, "", refused("unrecognized option '-\\u{202e}exe.txt'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.arguments.begin(), c.arguments.end())));
        auto given = answer(c.arguments);
        ASSERT_TRUE(given);
        EXPECT_EQ(given->status, c.status);
        // When out is empty, find gives npos and substr the empty text, which is what the refused
        // cases expect.
        EXPECT_EQ(given->out.substr(0, given->out.find('\n')), c.out_first_line);
        EXPECT_EQ(given->err, c.err);
    }
}

TEST(CommandLine, HelpNamesTheWindowsOptionsAndEveryStatus)
{
    auto given = answer(Arguments{"/?"});
    ASSERT_TRUE(given);
    EXPECT_EQ(given, answer(Arguments{"--help"}));
    const std::string& help = given->out;
    // A console 80 columns wide shows every line whole.
    for (std::size_t at = 0, end; at < help.size(); at = end + 1) {
        end = help.find('\n', at);
        // The length leaves out the line feed and counts bytes, which equal columns only while the
        // help is ASCII.
        EXPECT_LE(end - at, 79u) << help.substr(at, end - at);
    }
    EXPECT_EQ(help.find('\r'), std::string::npos);
    // The leading line feed ties each text to the start of a line, and the closing space ends the
    // number: "\n  1 " cannot match the line of 101.
    for (std::string_view text : {"\n  /?, -h, --help ", "\n  --version ", "\n  0 ", "\n  1 ", "\n  2 ",
                                  "\n  101 ", "\n  0xC000013A "})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace tovel
