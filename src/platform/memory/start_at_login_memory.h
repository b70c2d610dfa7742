#pragma once

#include "platform/start_at_login.h"

#include <mutex>
#include <optional>
#include <string>

// Start at login for tests: a switch in memory that can be told to fail.
class MemoryStartAtLogin final : public StartAtLogin {
public:
    explicit MemoryStartAtLogin(bool enabled = false);
    Result<bool> is_enabled() override;
    Result<void> enable() override;
    Result<void> disable() override;

    // Makes every later call fail with `os` and `text` (none: calls succeed again).
    void fail_with(std::optional<std::string> text);

private:
    std::mutex m_mutex;
    bool m_enabled;
    std::optional<std::string> m_failure;
};
