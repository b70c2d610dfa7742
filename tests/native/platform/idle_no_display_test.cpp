// The display idle clock when there is no display to ask.
#include "platform/idle.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(IdleClockWithoutADisplay, AnswersZero)
{
    char const* display = std::getenv("DISPLAY");
    ASSERT_TRUE(!display || !*display);

    auto clock = make_display_idle_clock();
    EXPECT_EQ(clock->seconds_since_input(), 0);
    EXPECT_EQ(clock->seconds_since_input(), 0);
}

}
