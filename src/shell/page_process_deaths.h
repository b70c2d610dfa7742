#pragma once

#include <chrono>
#include <deque>
#include <functional>

// Decides what follows a death of the page process: the pages are loaded again, unless it has died
// so often lately that loading them again would only kill it once more (a page that brings it down
// as soon as it runs). Once it has given up it stays given up: nothing is loaded again after that.
class PageProcessDeaths final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    enum class Next { reload, give_up };

    // Gives up at the `limit`-th death within `window`.
    explicit PageProcessDeaths(Clock now, unsigned limit = 3, std::chrono::steady_clock::duration window = std::chrono::minutes(1));

    // One death of the page process, now.
    Next died();
    bool given_up() const { return m_given_up; }

private:
    Clock m_now;
    unsigned m_limit;
    std::chrono::steady_clock::duration m_window;
    std::deque<std::chrono::steady_clock::time_point> m_recent;
    bool m_given_up = false;
};
