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

// The release verification key built into this program: the build's setting, or in a development
// build without one the development service's release key; empty when there is neither.
std::string_view builtin_updater_key();

// The key releases must be signed with: the built-in key, `configured` (from the application
// configuration) when there is none, or in development builds VORN_DEV_UPDATER_KEY when it is set.
std::string updater_key(std::string_view configured);

// The release manifest's URL: "/download/messenger/latest.json" at the service's base URL (in
// development builds VORN_DEV_UPDATE_ORIGIN may name another), replacing any path it has.
std::expected<std::string, std::string> update_endpoint(std::string_view base_url_text);

} // namespace config
