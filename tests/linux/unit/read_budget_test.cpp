// The one budget of a clipboard read: its deadline caps every wait, and
// the owner's bytes are charged against one limit.
#include <gtest/gtest.h>

#include "linux/read_budget.h"

namespace tovel {
namespace {

using namespace std::chrono_literals;

ReadBudget::Clock::time_point fake_now;
ReadBudget::Clock::time_point now() { return fake_now; }

TEST(ReadBudget, EachWaitEndsByTheWholeReadsDeadline)
{
    fake_now = {};
    ReadBudget budget(10s, 100, now);
    EXPECT_EQ(budget.wait_for(1s), 1000ms);
    fake_now += 9500ms;
    EXPECT_EQ(budget.wait_for(1s), 500ms);
    EXPECT_EQ(budget.deadline_for(1s), ReadBudget::Clock::time_point{} + 10s);
    EXPECT_FALSE(budget.expired());
    fake_now += 500ms;
    EXPECT_TRUE(budget.expired());
    EXPECT_EQ(budget.wait_for(1s), 0ms);
    fake_now += 1h;
    EXPECT_EQ(budget.wait_for(1s), 0ms);
}

TEST(ReadBudget, BytesUpToTheLimitAndNotOneMore)
{
    fake_now = {};
    ReadBudget budget(10s, 100, now);
    EXPECT_TRUE(budget.charge(60));
    EXPECT_TRUE(budget.charge(40));
    EXPECT_FALSE(budget.overdrawn());
    EXPECT_EQ(budget.bytes_left(), 0u);
    EXPECT_TRUE(budget.charge(0));
    EXPECT_FALSE(budget.charge(1));
    EXPECT_TRUE(budget.overdrawn());

    ReadBudget other(10s, 100, now);
    EXPECT_FALSE(other.charge(101));  // nothing is taken of a charge that does not fit
    EXPECT_EQ(other.bytes_left(), 100u);
}

}  // namespace
}  // namespace tovel
