#pragma once

#include "platform/opener.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// An opener for tests: it keeps the URLs it was given and can be told to fail. It tells the outcome
// before `open_url` returns.
class MemoryOpener final : public Opener {
public:
    void open_url(std::string const& url, Done done) override;

    std::vector<std::string> opened() const;
    // Makes every later open fail with `os` and `text` (none: opens succeed again).
    void fail_with(std::optional<std::string> text);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
    std::optional<std::string> m_failure;
};
