#pragma once

#include "platform/desktop.h"
#include "platform/notifier.h"

#include <deque>
#include <mutex>
#include <string>

namespace limits {
// How many notification ids are remembered.
constexpr std::size_t notified_ids = 200;
}

// The ids of the notifications already shown, the most recent 200, oldest first.
class NotifiedIds {
public:
    // Remembers `id`; answers false when it was already remembered (the notification was shown).
    bool remember(std::string id);

private:
    std::mutex m_mutex;
    std::deque<std::string> m_ids;
};

// Shows a system notification for `id`, unless a window of the application is in front (focused and
// shown: the user is looking) or a notification was shown for `id` already. Every window raises the
// same notifications; this is what makes the user see each once. Runs on the main thread.
void notify(Desktop const& desktop, NotifiedIds& shown, Notifier& notifier, std::string const& id,
    std::string const& title, std::string const& body);
