#pragma once

#include "platform/idle.h"

#include <atomic>

// An idle clock for tests: it answers whatever it was last set to (0 at first).
class MemoryIdleClock final : public IdleClock {
public:
    double seconds_since_input() override;

    void set_seconds(double seconds);

private:
    std::atomic<double> m_seconds { 0 };
};
