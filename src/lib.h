#pragma once

#include <string>
#include <string_view>
#include <vector>

// Builds the whole application in its fixed order and runs the event loop; never returns.
[[noreturn]] void run();

// The names of the native events, in the order they are registered.
std::vector<std::string> const& native_event_names();

// Checks a list of event names for a name registered twice; answers the fatal message, or empty.
std::string check_event_registrations(std::vector<std::string> const& names);
