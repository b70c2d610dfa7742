#pragma once

#include "shell/page_process_deaths.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the shell does when the page process dies: every window's page has gone with it, and nothing
// brings them back by itself, so each window is given a new page, the leading windows first (the
// buddy list, which takes the other windows' queues over as it starts), then the others. After too
// many deaths it gives up and lets the user choose. It works through the seams it is given, so it
// runs without a display; the shell gives it the windows and its event loop's timers.
class PageRecovery final {
public:
    struct Seams {
        // The labels of the windows open now, the leading ones first, in the order they lead.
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
        // The page process has died too often: the user chooses what follows.
        std::function<void()> give_up;
    };

    PageRecovery(Seams seams, PageProcessDeaths::Clock now);

    // A window heard that the page process died. Every window hears of one death on its own, within
    // one turn of the event loop: the first counts it.
    void page_process_died();

    bool given_up() const { return m_deaths.given_up(); }

private:
    void load_pages_again();
    void renew(std::string const& label, int tries);
    void load_the_others();

    Seams m_seams;
    PageProcessDeaths m_deaths;
    // A death was seen and its windows are not loaded again yet: the other windows' word of it is the same death.
    bool m_dying = false;
    // Each death starts a round; what a round left pending is dropped once another has begun.
    std::uint64_t m_round = 0;
};
