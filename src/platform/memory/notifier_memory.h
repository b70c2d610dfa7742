#pragma once

#include "platform/notifier.h"

#include <mutex>
#include <string>
#include <vector>

// A notifier for tests: it keeps what it was asked to show.
class MemoryNotifier final : public Notifier {
public:
    struct Shown {
        std::string title;
        std::string body;
        bool operator==(Shown const&) const = default;
    };

    void show(std::string const& title, std::string const& body) override;

    // The notifications shown so far, oldest first.
    std::vector<Shown> shown() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Shown> m_shown;
};
