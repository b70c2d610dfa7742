#pragma once

#include <functional>
#include <memory>

// The colour scheme the user's desktop asks applications to use.
enum class ColorScheme {
    no_preference,
    prefer_dark,
    prefer_light,
};

// The desktop's colour-scheme preference as last heard, and each change of it. Used on the main thread.
class ColorSchemeWatch {
public:
    virtual ~ColorSchemeWatch() = default;
    // The preference as far as the desktop has told it; no preference until it has.
    virtual ColorScheme current() const = 0;
    // Sets what hears each change of `current()`, on the main thread; an empty function hears nothing.
    virtual void on_change(std::function<void(ColorScheme)> changed) = 0;
};

// The appearance setting `color-scheme` of the namespace `org.freedesktop.appearance` that the desktop
// portal (org.freedesktop.portal.Desktop on the session bus) gives through its Settings interface, read
// at start without waiting for the answer, and followed through the portal's SettingChanged signal.
// Without a session bus, a portal or the setting there is no preference.
std::unique_ptr<ColorSchemeWatch> make_portal_color_scheme();
