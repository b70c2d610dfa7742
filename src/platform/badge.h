#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The count on the application's launcher icon.
class Badge {
public:
    virtual ~Badge() = default;
    // Shows `count` on the icon, or removes the badge when there is none.
    virtual void set_count(std::optional<std::uint32_t> count) = 0;
};

// The launcher entry of the desktop file `desktop_id` (say "net.vorn.messenger.desktop"), announced on
// the session bus as the Unity launcher API reads it: the signal com.canonical.Unity.LauncherEntry.Update
// with "count" and "count-visible". Without a session bus the badge does nothing.
std::unique_ptr<Badge> make_launcher_badge(std::string desktop_id);
