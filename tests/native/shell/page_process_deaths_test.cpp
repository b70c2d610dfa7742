// What follows a death of the page process: the pages load again, until it dies three times within a
// minute; then nothing loads again, whatever comes after.
#include "shell/page_process_deaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;
using Next = PageProcessDeaths::Next;

namespace {

struct Death {
    std::chrono::seconds at; // since the start
    Next next;
};

} // namespace

TEST(PageProcessDeathsTest, LoadsAgainUntilThreeDeathsWithinAMinute)
{
    struct Row {
        char const* what;
        std::vector<Death> deaths;
    };
    Row const rows[] = {
        { "one death", { { 0s, Next::reload } } },
        { "two within a minute", { { 0s, Next::reload }, { 5s, Next::reload } } },
        { "three within a minute", { { 0s, Next::reload }, { 20s, Next::reload }, { 59s, Next::give_up } } },
        { "three at once", { { 0s, Next::reload }, { 0s, Next::reload }, { 0s, Next::give_up } } },
        // The first is a minute old when the third comes: two count.
        { "three over exactly a minute", { { 0s, Next::reload }, { 30s, Next::reload }, { 60s, Next::reload } } },
        { "a death now and then, for an hour",
            { { 0s, Next::reload }, { 40s, Next::reload }, { 100s, Next::reload }, { 1000s, Next::reload }, { 1050s, Next::reload }, { 3600s, Next::reload } } },
        // The old ones have left the minute, the new ones fill it.
        { "two long ago, then three quickly",
            { { 0s, Next::reload }, { 10s, Next::reload }, { 200s, Next::reload }, { 210s, Next::reload }, { 220s, Next::give_up } } },
        // Given up, it stays so: a later death, however late, loads nothing.
        { "given up stays given up", { { 0s, Next::reload }, { 1s, Next::reload }, { 2s, Next::give_up }, { 3600s, Next::give_up } } },
    };
    for (Row const& row : rows) {
        auto const start = std::chrono::steady_clock::time_point {} + 1000h;
        auto now = start;
        PageProcessDeaths deaths([&now] { return now; });
        for (std::size_t i = 0; i < row.deaths.size(); ++i) {
            now = start + row.deaths[i].at;
            EXPECT_EQ(deaths.died(), row.deaths[i].next) << row.what << ", death " << i + 1;
        }
        EXPECT_EQ(deaths.given_up(), row.deaths.back().next == Next::give_up) << row.what;
    }
}
