#pragma once

#include <atomic>

namespace limits {
// The exit code with which the event loop ends for a restart: the largest signed 32-bit integer.
constexpr int restart_code = 2147483647;
}

// Set once the application has begun to quit or restart (by exchange, never cleared).
std::atomic<bool>& quitting_flag();
