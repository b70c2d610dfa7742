#include "shell/page_recovery.h"

#include <algorithm>

namespace {

// A page given to a window after the page process died may still come up without its bridge (the
// engine hands it no scripts where it lands in a process it had started before, spare): it is given
// a new page again, a few times at most.
constexpr int page_renewals = 4;

// How long the others wait after the leading windows have loaded again: long enough for the buddy
// list's start to take the other windows' queues over and write them where they read them.
constexpr std::chrono::milliseconds lead_settles { 1000 };

} // namespace

PageRecovery::PageRecovery(Seams seams, PageProcessDeaths::Clock now)
    : m_seams(std::move(seams))
    , m_deaths(std::move(now))
{
}

void PageRecovery::page_process_died()
{
    if (m_dying)
        return;
    m_dying = true;
    auto const next = m_deaths.died();
    // After the other windows have heard of it too, within this turn of the event loop.
    m_seams.after(std::chrono::milliseconds(0), [this, next] {
        m_dying = false;
        if (next == PageProcessDeaths::Next::reload)
            load_pages_again();
        else
            m_seams.give_up();
    });
}

// The leading windows first (the buddy list, which leads the others and takes their queues over as
// it starts), then, once the first has loaded, every other window. A call cannot go on in a page
// loaded again: its window closes.
void PageRecovery::load_pages_again()
{
    auto const round = ++m_round;
    std::vector<std::string> const leading = m_seams.leading();
    if (leading.empty())
        return load_the_others();
    bool first = true;
    for (std::string const& label : leading) {
        if (!first) {
            renew(label, 0);
            continue;
        }
        first = false;
        // Once, whether the page loaded or failed to.
        bool const renewed = m_seams.renew(label, [this, round, label](bool bridge) {
            if (!bridge)
                renew(label, 1);
            if (round == m_round)
                m_seams.after(lead_settles, [this, round] {
                    if (round == m_round)
                        load_the_others();
                });
        });
        if (!renewed)
            load_the_others();
    }
}

void PageRecovery::renew(std::string const& label, int tries)
{
    m_seams.renew(label, [this, label, tries](bool bridge) {
        if (!bridge && tries + 1 < page_renewals)
            renew(label, tries + 1);
    });
}

void PageRecovery::load_the_others()
{
    for (std::string const& label : m_seams.others()) {
        if (m_seams.closes_instead(label))
            m_seams.close(label);
        else
            renew(label, 0);
    }
}
