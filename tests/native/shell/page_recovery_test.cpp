// What the shell does after the page process died, over windows and timers of the test's own: the
// buddy list first, the other windows once it says it has taken their queues over (or once waiting
// for that has lasted too long), windows that come up without their bridge given new pages and at last
// counted as a death, and nothing at all once the recovery has given up.
#include "shell/page_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct FakeWindow {
    bool leading = false;
    int pages = 0; // new pages given since the start
    std::function<void(bool)> loaded; // of the page given last, until it has loaded
};

// The windows and the event loop the recovery works on, with a clock the test moves.
struct Windows {
    std::map<std::string, FakeWindow> windows;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point {} + 1000h;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
    std::vector<std::string> closed;
    int deaths_heard = 0;
    int gave_up = 0;

    PageRecovery::Seams seams()
    {
        auto labels = [this](bool leading) {
            std::vector<std::string> found;
            for (auto const& [label, window] : windows) {
                if (window.leading == leading)
                    found.push_back(label);
            }
            return found;
        };
        return {
            .leading = [labels] { return labels(true); },
            .others = [labels] { return labels(false); },
            .renew = [this](std::string const& label, std::function<void(bool)> loaded) {
                auto found = windows.find(label);
                if (found == windows.end())
                    return false;
                ++found->second.pages;
                found->second.loaded = std::move(loaded);
                return true;
            },
            .closes_instead = [](std::string const& label) { return label == "call"; },
            .close = [this](std::string const& label) {
                closed.push_back(label);
                windows.erase(label);
            },
            .after = [this](std::chrono::milliseconds delay, std::function<void()> task) { timers.emplace(now + delay, std::move(task)); },
            .died = [this] { ++deaths_heard; },
            .give_up = [this] { ++gave_up; },
        };
    }

    // Moves the clock on by `span`, running every timer that falls due on the way, in order.
    void pass(std::chrono::milliseconds span)
    {
        auto const until = now + span;
        while (!timers.empty() && timers.begin()->first <= until) {
            auto due = timers.begin();
            now = std::max(now, due->first);
            auto task = std::move(due->second);
            timers.erase(due);
            task();
        }
        now = until;
    }

    // The page given last to `label` has loaded, with its bridge or without.
    void load(std::string const& label, bool bridge = true)
    {
        auto& window = windows.at(label);
        ASSERT_TRUE(window.loaded) << label << " has no page loading";
        std::exchange(window.loaded, nullptr)(bridge);
    }

    int pages(std::string const& label) const { return windows.at(label).pages; }
    bool loading(std::string const& label) const { return static_cast<bool>(windows.at(label).loaded); }
};

struct PageRecoveryTest : ::testing::Test {
    Windows w;
    PageRecovery recovery { w.seams(), [this] { return w.now; }, 10s };

    void SetUp() override
    {
        w.windows["buddy-list"] = { .leading = true };
        w.windows["chat-bob"] = {};
        w.windows["dialog-prefs"] = {};
    }

    // The page process dies: every window hears of it within one turn, then the turn ends.
    void die()
    {
        for (std::size_t i = 0; i < w.windows.size(); ++i)
            recovery.page_process_died();
        w.pass(0ms);
    }
};

} // namespace

TEST_F(PageRecoveryTest, TheOthersWaitForTheLeadToSayItTookTheirQueuesOverNotForATime)
{
    die();
    EXPECT_EQ(w.deaths_heard, 1) << "one death however many windows tell it";
    EXPECT_EQ(w.pages("buddy-list"), 1);
    EXPECT_EQ(w.pages("chat-bob"), 0) << "not before the lead";
    w.load("buddy-list");
    // The buddy list's start may take long (a slow disk): the others do not go ahead of it.
    w.pass(5s);
    EXPECT_EQ(w.pages("chat-bob"), 0);
    EXPECT_EQ(w.pages("dialog-prefs"), 0);
    EXPECT_TRUE(recovery.waiting_for_lead());
    recovery.lead_ready();
    EXPECT_EQ(w.pages("chat-bob"), 1);
    EXPECT_EQ(w.pages("dialog-prefs"), 1);
    // Said again (the buddy list says it at every start), it renews nothing more.
    recovery.lead_ready();
    w.pass(60s);
    EXPECT_EQ(w.pages("chat-bob"), 1);
    EXPECT_EQ(w.pages("buddy-list"), 1);
}

TEST_F(PageRecoveryTest, ALeadThatNeverSaysItLeavesTheOthersBlankOnlyUntilTheDeadline)
{
    die();
    w.load("buddy-list");
    w.pass(9s);
    EXPECT_EQ(w.pages("chat-bob"), 0);
    w.pass(1s);
    EXPECT_EQ(w.pages("chat-bob"), 1);
    EXPECT_FALSE(recovery.waiting_for_lead());
    // A word from the lead after that changes nothing.
    recovery.lead_ready();
    EXPECT_EQ(w.pages("chat-bob"), 1);
}

TEST_F(PageRecoveryTest, AWindowOpenedDuringTheLeadKeepsItsPage)
{
    die();
    // The new buddy list opens a conversation window, and closes and opens the prefs dialog again:
    // their pages are new, and whatever they show is theirs.
    w.windows["chat-ann"] = {};
    recovery.window_opened("chat-ann");
    recovery.window_opened("dialog-prefs");
    recovery.lead_ready();
    EXPECT_EQ(w.pages("chat-ann"), 0);
    EXPECT_EQ(w.pages("dialog-prefs"), 0);
    EXPECT_EQ(w.pages("chat-bob"), 1) << "its page died and was not opened anew";
}

TEST_F(PageRecoveryTest, ACallWindowClosesAtOnce)
{
    w.windows["call"] = {};
    die();
    EXPECT_EQ(w.closed, std::vector<std::string> { "call" });
    recovery.lead_ready();
    EXPECT_FALSE(w.windows.contains("call"));
}

TEST_F(PageRecoveryTest, AWindowWithoutItsBridgeAfterFourPagesCountsAsADeath)
{
    die();
    recovery.lead_ready();
    for (int page = 1; page <= 3; ++page) {
        w.load("chat-bob", false);
        EXPECT_EQ(w.pages("chat-bob"), page + 1) << "a new page again";
        EXPECT_EQ(w.deaths_heard, 1);
    }
    // The fourth comes up without its bridge too: as if the process had died.
    w.load("chat-bob", false);
    EXPECT_EQ(w.deaths_heard, 2);
    w.pass(0ms);
    EXPECT_EQ(w.pages("buddy-list"), 2) << "every window is loaded again, the lead first";
    EXPECT_EQ(w.pages("chat-bob"), 4) << "after the lead";
    recovery.lead_ready();
    EXPECT_EQ(w.pages("chat-bob"), 5);
    EXPECT_EQ(w.gave_up, 0);
}

TEST_F(PageRecoveryTest, AnswersOfPagesFromBeforeALaterDeathAreNotCounted)
{
    die();
    recovery.lead_ready();
    die();
    // chat-bob's page from the first round comes up without its bridge after the second death.
    w.load("chat-bob", false);
    EXPECT_EQ(w.pages("chat-bob"), 1) << "that page is gone with its round";
    EXPECT_EQ(w.deaths_heard, 2);
    recovery.lead_ready();
    EXPECT_EQ(w.pages("chat-bob"), 2);
}

TEST(PageRecoveryGiveUpTest, GivingUpDropsEverythingPending)
{
    struct Row {
        char const* what;
        // What is under way when the third death comes.
        std::function<void(Windows&, PageRecovery&)> pending;
    };
    Row const rows[] = {
        { "the lead's wait", [](Windows&, PageRecovery&) {} },
        { "a window's retries without its bridge",
            [](Windows& w, PageRecovery& recovery) {
                recovery.lead_ready();
                w.load("chat-bob", false);
            } },
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        Windows w;
        w.windows["buddy-list"] = { .leading = true };
        w.windows["chat-bob"] = {};
        PageRecovery recovery { w.seams(), [&w] { return w.now; }, 10s };
        auto die = [&] {
            recovery.page_process_died();
            w.pass(0ms);
        };
        die();
        recovery.lead_ready();
        die();
        row.pending(w, recovery);
        int const list_pages = w.pages("buddy-list");
        int const chat_pages = w.pages("chat-bob");
        die();
        EXPECT_EQ(w.gave_up, 1);
        EXPECT_TRUE(recovery.given_up());
        EXPECT_FALSE(recovery.waiting_for_lead());
        // Whatever was under way ends now and starts nothing: the pages it gave come up without their
        // bridge, the lead says it took over, the deadline passes, the process dies again.
        for (char const* label : { "buddy-list", "chat-bob" }) {
            if (w.loading(label))
                w.load(label, false);
        }
        recovery.lead_ready();
        w.pass(60s);
        die();
        EXPECT_EQ(w.pages("buddy-list"), list_pages);
        EXPECT_EQ(w.pages("chat-bob"), chat_pages);
        EXPECT_EQ(w.gave_up, 1) << "the message once";
        EXPECT_EQ(w.deaths_heard, 3);
    }
}

TEST_F(PageRecoveryTest, EveryDeathLetsGoWhatTheGonePagesHeldOpen)
{
    die();
    EXPECT_EQ(w.deaths_heard, 1);
    recovery.lead_ready();
    die();
    EXPECT_EQ(w.deaths_heard, 2);
    die();
    EXPECT_EQ(w.deaths_heard, 3) << "the death that gives up lets go too";
    EXPECT_EQ(w.gave_up, 1);
}
