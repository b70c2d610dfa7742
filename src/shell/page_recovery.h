#pragma once

#include "shell/page_process_deaths.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace limits {
// How long the other windows wait at most for the leading page to say it has taken their queues over,
// so that they do not stay blank when it never does (it could not start).
constexpr std::chrono::milliseconds lead_deadline { 10000 };
// How many new pages a window is given at most for one death when they come up without their bridge.
constexpr int page_renewals = 4;
}

// What the shell does when the page process dies: every window's page has gone with it, and nothing
// brings them back by itself, so each window is given a new page, the leading windows first (the
// buddy list, which takes the other windows' queues over as it starts), then, once the leading page
// says it has done so, the others. After too many deaths it gives up, drops everything still pending
// and lets the user choose. It works through the seams it is given, so it runs without a display; the
// shell gives it the windows and its event loop's timers.
class PageRecovery final {
public:
    struct Seams {
        // The labels of the windows open now: the leading ones, in the order they lead, and the others.
        std::function<std::vector<std::string>()> leading;
        std::function<std::vector<std::string>()> others;
        // Gives the window `label` a new page; `loaded` hears once, when that page has loaded (or failed
        // to), whether the page has its bridge. Answers false when there is no such window.
        std::function<bool(std::string const& label, std::function<void(bool bridge)> loaded)> renew;
        // Whether the window `label` cannot go on in a new page (a call); it is closed instead.
        std::function<bool(std::string const& label)> closes_instead;
        std::function<void(std::string const& label)> close;
        // Runs `task` on the event loop after `delay` (0: once the current turn has ended).
        std::function<void(std::chrono::milliseconds delay, std::function<void()> task)> after;
        // Every death counted, as it is counted: what the gone pages held open (a quit waiting for
        // their answer) is let go.
        std::function<void()> died;
        // The page process has died too often: the user chooses what follows.
        std::function<void()> give_up;
    };

    PageRecovery(Seams seams, PageProcessDeaths::Clock now, std::chrono::milliseconds lead_deadline = limits::lead_deadline);

    // A window heard that the page process died. Every window hears of one death on its own, within
    // one turn of the event loop: the first counts it.
    void page_process_died();
    // The leading page has taken the other windows' queues over: their windows may have new pages now.
    // Said at every start of that page; it counts only while the others wait for it.
    void lead_ready();
    // A window was opened: its page is new, so nothing gives it another for a death before it.
    void window_opened(std::string const& label);

    bool given_up() const { return m_deaths.given_up(); }
    // Whether windows wait for the leading page.
    bool waiting_for_lead() const { return m_waiting_for_lead; }

private:
    void load_pages_again();
    void renew(std::string const& label, int tries);
    void load_the_others();

    Seams m_seams;
    PageProcessDeaths m_deaths;
    std::chrono::milliseconds m_lead_deadline;
    // A death was seen and its windows are not loaded again yet: the other windows' word of it is the same death.
    bool m_dying = false;
    // Each death starts a round; what a round left pending is dropped once another has begun or the
    // recovery gave up.
    std::uint64_t m_round = 0;
    bool m_waiting_for_lead = false;
    // The windows whose pages died with the process and wait for the lead: windows opened since have
    // pages of their own.
    std::vector<std::string> m_waiting;
};
