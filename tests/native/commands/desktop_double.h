#pragma once

#include "commands/desktop.h"

#include <set>
#include <string>
#include <vector>

// A desktop without a display: a set of open window labels and a log of every operation on them.
class MemoryDesktop final : public Desktop {
public:
    std::set<std::string, std::less<>> windows { "buddy-list" };
    std::vector<std::string> log;
    std::optional<std::uint32_t> badge;
    int badge_updates = 0;
    std::optional<int> exit_code;

    bool has_window(std::string_view label) const override { return windows.contains(label); }
    void unminimize(std::string_view label) override { record("unminimize", label); }
    void show(std::string_view label) override { record("show", label); }
    void focus(std::string_view label) override { record("focus", label); }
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

private:
    void record(std::string_view what, std::string_view label)
    {
        if (has_window(label))
            log.push_back(std::string(what) + " " + std::string(label));
    }
};
