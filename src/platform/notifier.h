#pragma once

#include <memory>
#include <string>

// The desktop's notification facility.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows a notification with this title and body and nothing else (no icon, sound or action);
    // does not wait for the desktop to take it, and a failure to show it is not reported.
    virtual void show(std::string const& title, std::string const& body) = 0;
};

// Notifications through org.freedesktop.Notifications on the session bus, sent as `app_name`. The
// body is sent as plain text, with its markup characters escaped only for a server that reads the
// body as markup. Without a session bus or a notification server the notifier shows nothing.
std::unique_ptr<Notifier> make_desktop_notifier(std::string app_name);
