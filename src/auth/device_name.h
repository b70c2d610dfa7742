#pragma once

#include <string>
#include <string_view>

// The name this computer is shown under in the user's list of signed-in devices, made from its
// host name: no ".local" suffix, dashes and underscores as spaces, no control characters, at
// most 60 characters, trimmed; "this computer" when nothing is left.
std::string device_name(std::string_view host_name);

// The node name the system reports for this computer (empty when it cannot be read).
std::string this_host_name();
