#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace limits {
// The exit code with which the event loop ends for a restart: the largest signed 32-bit integer.
constexpr int restart_code = 2147483647;
}

// How insistently a window asks for the user's attention.
enum class Attention {
    informational, // a short, single request
    critical,      // until the window is activated
};

// A window's outer position in physical pixels.
struct WindowPosition {
    int x = 0;
    int y = 0;
    bool operator==(WindowPosition const&) const = default;
};

// The window, badge and process operations the commands use, by window label. A label with no open
// window is ignored; failures are not reported (the commands that use them answer null regardless).
// Called on the main thread; an implementation may accept calls from other threads by posting them there.
class Desktop {
public:
    virtual ~Desktop() = default;

    virtual bool has_window(std::string_view label) const = 0;
    // The labels of the open windows.
    virtual std::vector<std::string> window_labels() const = 0;
    // Whether the window has the keyboard focus, and whether it is shown; an absent window is neither.
    virtual bool is_focused(std::string_view label) const = 0;
    virtual bool is_visible(std::string_view label) const = 0;
    // Where the window is, and how many physical pixels make one logical pixel there; none when the
    // window is absent or cannot tell.
    virtual std::optional<WindowPosition> outer_position(std::string_view label) const = 0;
    virtual std::optional<double> scale_factor(std::string_view label) const = 0;
    virtual void set_outer_position(std::string_view label, WindowPosition position) = 0;
    virtual void unminimize(std::string_view label) = 0;
    virtual void show(std::string_view label) = 0;
    virtual void focus(std::string_view label) = 0;
    // Asks the window to close, as its close button does (the buddy list hides instead).
    virtual void close(std::string_view label) = 0;
    virtual void set_always_on_top(std::string_view label, bool on_top) = 0;
    virtual void request_attention(std::string_view label, Attention attention) = 0;
    // The application's launcher badge, set on behalf of the window `label`: a count, or none to remove it.
    virtual void set_badge_count(std::string_view label, std::optional<std::uint32_t> count) = 0;
    // Ends the event loop so that the process exits with `code`.
    virtual void exit(int code) = 0;
    // Ends the event loop with the restart code; once it has ended the application starts anew.
    virtual void restart() = 0;
    // The leading window's page has taken the other windows' queues over since it started: windows
    // that wait for that to be given new pages get them.
    virtual void lead_ready() = 0;
};
