#include "os/notify.h"

#include <algorithm>

bool NotifiedIds::remember(std::string id)
{
    std::lock_guard lock(m_mutex);
    if (std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end())
        return false;
    m_ids.push_back(std::move(id));
    while (m_ids.size() > limits::notified_ids)
        m_ids.pop_front();
    return true;
}

void notify(Desktop const& desktop, NotifiedIds& shown, Notifier& notifier, std::string const& id,
    std::string const& title, std::string const& body)
{
    // Suppressed while the user looks at a window; the id is not remembered, so it can still show later.
    for (auto const& label : desktop.window_labels()) {
        if (desktop.is_focused(label) && desktop.is_visible(label))
            return;
    }
    // The lock is held for the look-up and the append only, not while the notification is shown.
    if (!shown.remember(id))
        return;
    notifier.show(title, body);
}
