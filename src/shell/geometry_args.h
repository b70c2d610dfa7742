#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace limits {
// The largest window width or height a page may ask for, in logical pixels.
inline constexpr int max_window_extent = 16384;
// How far from the origin a point a page names may lie, in logical pixels.
inline constexpr int max_screen_coordinate = 1 << 20;
}

// A window width or height a page sent under `key`: a whole number from `least` to
// limits::max_window_extent, or the invalid-argument text naming the key.
std::expected<int, std::string> window_extent(nlohmann::json const& value, std::string_view key, int least);

// A screen coordinate a page sent under `key`: a whole number within limits::max_screen_coordinate
// of the origin, or the invalid-argument text naming the key.
std::expected<int, std::string> screen_coordinate(nlohmann::json const& value, std::string_view key);
