#pragma once

#include "platform/desktop.h"
#include "util/hop.h"

#include <array>
#include <chrono>
#include <string>

namespace limits {
// The time between two steps of a window shake.
constexpr std::chrono::milliseconds shake_step { 50 };
}

// One step of a shake: an offset in logical pixels from where the window was when the shake began.
struct ShakeOffset {
    double x;
    double y;
};

inline constexpr std::array<ShakeOffset, 8> shake_pattern { {
    { -10, 0 }, { 10, -2 }, { -8, 2 }, { 8, 0 }, { -6, -1 }, { 6, 1 }, { -3, 0 }, { 0, 0 },
} };

// Where one step puts a window that began at `origin`, on a display of scale factor `scale`: each
// offset is scaled to physical pixels and its fraction dropped (towards zero); a product that is
// not a number counts as 0, and the result stays in the 32-bit range.
WindowPosition shaken_position(WindowPosition origin, ShakeOffset offset, double scale);

// Shakes the window `label` through the pattern, one step every 50 ms, and puts it back where it
// began; first asks for the user's attention once. Every window operation runs through `main`
// (the main thread); failures are ignored, and a window whose place or scale is unknown does not move.
asio::awaitable<void> shake_window(Desktop& desktop, ThreadHop main, std::string label);
