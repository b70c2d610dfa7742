#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace config {

// The service's base URL built into this program (a build setting).
std::string_view service_origin();

// Checks that `origin` is an https origin (scheme and host, optional port, no path beyond "/",
// no query, fragment or user) and answers its text with the trailing "/".
std::expected<std::string, std::string> parse_service_origin(std::string_view origin);

} // namespace config
