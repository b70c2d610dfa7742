/*
 * Stands in for Desktop in command tests that run without a display. Queries answer from the
 * public sets and maps, and window actions append "<action> <label>" to log. Badge, exit, restart
 * and lead-ready calls are stored or counted. Every per-window query and action checks windows
 * first, so a label not in it yields false, nullopt or nothing recorded. Tests arrange state by
 * editing the public fields before calling the command under test.
 */
#pragma once

#include "platform/desktop.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// A desktop without a display: a set of open window labels and a log of every operation on them.
class MemoryDesktop final : public Desktop {
public:
    // Starts with only "buddy-list" open; std::less<> lets contains and find take a string_view
    // without building a std::string.
    std::set<std::string, std::less<>> windows { "buddy-list" };
    std::vector<std::string> log;
    std::optional<std::uint32_t> badge;
    int badge_updates = 0;
    std::optional<int> exit_code;
    int restarts = 0;
    int leads_ready = 0;
    std::set<std::string, std::less<>> focused;
    std::set<std::string, std::less<>> hidden;
    std::map<std::string, WindowPosition, std::less<>> positions;
    std::optional<double> scale = 1.0;
    std::vector<WindowPosition> moves;

    bool has_window(std::string_view label) const override { return windows.contains(label); }
    std::vector<std::string> window_labels() const override { return { windows.begin(), windows.end() }; }
    // Focus and visibility are read from separate sets, so a label absent from hidden counts as
    // visible, but only while it is still in windows.
    bool is_focused(std::string_view label) const override { return has_window(label) && focused.contains(label); }
    bool is_visible(std::string_view label) const override { return has_window(label) && !hidden.contains(label); }
    std::optional<WindowPosition> outer_position(std::string_view label) const override
    {
        auto found = positions.find(label);
        return has_window(label) && found != positions.end() ? std::optional(found->second) : std::nullopt;
    }
    std::optional<double> scale_factor(std::string_view label) const override
    {
        return has_window(label) ? scale : std::nullopt;
    }
    // Each move is kept twice: positions holds the latest per label, and moves keeps every call in
    // order, so a test can see repeated moves to the same spot.
    void set_outer_position(std::string_view label, WindowPosition position) override
    {
        if (!has_window(label))
            return;
        positions[std::string(label)] = position;
        moves.push_back(position);
    }
    void unminimize(std::string_view label) override { record("unminimize", label); }
    void show(std::string_view label) override { record("show", label); }
    void focus(std::string_view label) override { record("focus", label); }
    void close(std::string_view label) override { record("close", label); }
    void set_always_on_top(std::string_view label, bool on_top) override
    {
        record(on_top ? "on_top" : "not_on_top", label);
    }
    void request_attention(std::string_view label, Attention attention) override
    {
        record(attention == Attention::informational ? "attention_informational" : "attention_critical", label);
    }
    void set_badge_count(std::string_view label, std::optional<std::uint32_t> count) override
    {
        if (!has_window(label))
            return;
        badge = count;
        ++badge_updates;
    }
    void exit(int code) override { exit_code = code; }
    void restart() override { ++restarts; }
    void lead_ready() override { ++leads_ready; }

private:
    void record(std::string_view what, std::string_view label)
    {
        if (has_window(label))
            log.push_back(std::string(what) + " " + std::string(label));
    }
};
