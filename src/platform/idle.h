#pragma once

#include <memory>

// How long the whole computer has been left untouched.
class IdleClock {
public:
    virtual ~IdleClock() = default;
    // Seconds since the last keyboard or pointer input of the user's session, whichever program had it,
    // fractions included; 0 when the display cannot tell.
    virtual double seconds_since_input() = 0;
};

// The idle time of the X display the application runs on (the screen-saver extension).
std::unique_ptr<IdleClock> make_display_idle_clock();
