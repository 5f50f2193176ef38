#include <gtest/gtest.h>

#include "windows/interruption.h"

namespace tovel {
namespace {

// What the console control handler does with each event. The numbers are
// Windows' CTRL_*_EVENT values.
TEST(Interruption, EachConsoleEventIsTakenOrPassedOn)
{
    struct Case {
        std::uint32_t event;
        EventAnswer answer;
        bool noted;
    };
    const Case cases[] = {
        {0, EventAnswer::taken, true},  // Ctrl+C
        {1, EventAnswer::taken, true},  // Ctrl+Break
        // The console closes, the user logs off, the system shuts down: the
        // system ends the process the moment the handler returns.
        {2, EventAnswer::taken_and_held, true},
        {5, EventAnswer::taken_and_held, true},
        {6, EventAnswer::taken_and_held, true},
        // No console control event: for the next handler.
        {3, EventAnswer::pass_on, false},
        {4, EventAnswer::pass_on, false},
        {7, EventAnswer::pass_on, false},
    };
    for (const auto& c : cases) {
        Interruption interruption;
        EXPECT_EQ(interruption.note(c.event), c.answer) << "event " << c.event;
        EXPECT_EQ(interruption.noted(), c.noted) << "event " << c.event;
        // The BOOL that CopyFileExW polls.
        EXPECT_EQ(*interruption.cancel_flag(), c.noted ? 1 : 0) << "event " << c.event;
    }
}

TEST(Interruption, AnInterruptedRunEndsWithStatusControlCExit)
{
    Interruption interruption;
    EXPECT_EQ(interruption.exit_status(0), 0);
    EXPECT_EQ(interruption.exit_status(1), 1);
    (void)interruption.note(0);
    EXPECT_EQ(static_cast<std::uint32_t>(interruption.exit_status(0)), 0xC000013Au);
    // A second Ctrl+C changes nothing.
    (void)interruption.note(0);
    EXPECT_TRUE(interruption.noted());
    EXPECT_EQ(static_cast<std::uint32_t>(interruption.exit_status(0)), 0xC000013Au);
}

}  // namespace
}  // namespace tovel
