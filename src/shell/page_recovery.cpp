#include "shell/page_recovery.h"

#include <algorithm>
#include <utility>

PageRecovery::PageRecovery(Seams seams, PageProcessDeaths::Clock now, std::chrono::milliseconds lead_deadline)
    : m_seams(std::move(seams))
    , m_deaths(std::move(now))
    , m_lead_deadline(lead_deadline)
{
}

void PageRecovery::page_process_died()
{
    if (m_dying || m_deaths.given_up())
        return;
    m_dying = true;
    // Whatever the last round left pending belongs to pages that are gone now.
    ++m_round;
    m_waiting_for_lead = false;
    m_waiting.clear();
    auto const next = m_deaths.died();
    if (m_seams.died)
        m_seams.died();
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
// it starts), then, once it says it has, every other window whose page died. A call cannot go on in
// a page loaded again: its window closes at once.
void PageRecovery::load_pages_again()
{
    auto const round = m_round;
    for (std::string const& label : m_seams.others()) {
        if (m_seams.closes_instead(label))
            m_seams.close(label);
        else
            m_waiting.push_back(label);
    }
    std::vector<std::string> const leading = m_seams.leading();
    if (leading.empty())
        return load_the_others();
    m_waiting_for_lead = true;
    for (std::string const& label : leading)
        renew(label, 0);
    // The lead may never say it (its page could not start): the others do not stay blank for that.
    m_seams.after(m_lead_deadline, [this, round] {
        if (round == m_round && m_waiting_for_lead)
            load_the_others();
    });
}

void PageRecovery::renew(std::string const& label, int tries)
{
    auto const round = m_round;
    m_seams.renew(label, [this, label, tries, round](bool bridge) {
        if (bridge || round != m_round)
            return;
        // A window that will not come up with its bridge stays blank and deaf: as bad as a death, and
        // counted as one, so that it ends in the message rather than in an empty window.
        if (tries + 1 < limits::page_renewals)
            renew(label, tries + 1);
        else
            page_process_died();
    });
}

void PageRecovery::lead_ready()
{
    if (m_waiting_for_lead)
        load_the_others();
}

void PageRecovery::window_opened(std::string const& label)
{
    std::erase(m_waiting, label);
}

void PageRecovery::load_the_others()
{
    m_waiting_for_lead = false;
    for (std::string const& label : std::exchange(m_waiting, {}))
        renew(label, 0);
}
