#pragma once

#include "platform/desktop.h"

class Shell;
class ShellWindow;
class Badge;

// The commands' window, badge and process operations over the shell's windows. Calls made off the
// main thread are posted to it; every operation looks its window up by label when it runs.
class QtDesktop final : public Desktop {
public:
    QtDesktop(Shell& shell, Badge& badge);

    bool has_window(std::string_view label) const override;
    std::vector<std::string> window_labels() const override;
    bool is_focused(std::string_view label) const override;
    bool is_visible(std::string_view label) const override;
    std::optional<WindowPosition> outer_position(std::string_view label) const override;
    std::optional<double> scale_factor(std::string_view label) const override;
    void set_outer_position(std::string_view label, WindowPosition position) override;
    void unminimize(std::string_view label) override;
    void show(std::string_view label) override;
    void focus(std::string_view label) override;
    void close(std::string_view label) override;
    void set_always_on_top(std::string_view label, bool on_top) override;
    void request_attention(std::string_view label, Attention attention) override;
    void set_badge_count(std::string_view label, std::optional<std::uint32_t> count) override;
    void exit(int code) override;
    void restart() override;
    void lead_ready() override;

private:
    // The window `label` when called on the main thread, which owns the windows; none elsewhere.
    ShellWindow const* window_here(std::string_view label) const;

    Shell& m_shell;
    Badge& m_badge;
};
