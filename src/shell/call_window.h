#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <string_view>

class ShellWindow;

// The one window whose page may use the camera and the microphone.
inline constexpr char call_window_label[] = "call";
inline constexpr char call_page_path[] = "/call.html";

// The event a call page hears when the user asks to close its window from outside the page.
inline constexpr char close_requested_event[] = "window-close-requested";

// True only for a microphone or camera request of the call page, at the application's own origin,
// in the window labelled "call". Every other feature and every other window is refused.
bool capture_allowed(std::string_view label, QUrl const& page_url, QWebEnginePage::Feature feature);

// Answers the window's feature requests at once, and for the call window holds the window
// manager's close back for the page to confirm, unless the page's script does not answer within
// three seconds: then the window and its web view go, so the camera and the microphone are released.
void guard_window_features(ShellWindow& window);
