/*
 * Checks the numbers a page sends for window sizes and positions. whole_number_within accepts any
 * JSON number kind that holds a whole value inside the given bounds. The two public functions
 * apply the limits and, on failure, return a text that names the key and the range. For example,
 * 7.0 becomes 7, while 7.5, "7" and null are refused. A coordinate of 1048577 is also refused,
 * being one past max_screen_coordinate.
 */
#include "shell/geometry_args.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

// The whole number `value` holds when it lies in [low, high]; a JSON number of any kind (7, 7.0,
// 7e0) counts, a fraction, a non-finite value or anything out of range does not.
std::optional<int> whole_number_within(nlohmann::json const& value, int low, int high)
{
    if (value.is_number_integer()) {
        // Unsigned JSON integers are read as uint64, since they may be too large for
        // get<std::int64_t>.
        if (value.is_number_unsigned()) {
            auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(high))
                return std::nullopt;
            return static_cast<int>(number);
        }
        auto number = value.get<std::int64_t>();
        if (number < low || number > high)
            return std::nullopt;
        return static_cast<int>(number);
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // The fraction and range tests run before the cast, so static_cast<int> only ever sees a
        // whole value that fits.
        if (!std::isfinite(number) || number < low || number > high || std::floor(number) != number)
            return std::nullopt;
        return static_cast<int>(number);
    }
    return std::nullopt;
}

std::string expected_text(std::string_view key, int low, int high)
{
    // For key "width" and least 1 this reads "invalid args `width`: expected a whole number from 1
    // to 16384".
    return "invalid args `" + std::string(key) + "`: expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

} // namespace

std::expected<int, std::string> window_extent(nlohmann::json const& value, std::string_view key, int least)
{
    if (auto number = whole_number_within(value, least, limits::max_window_extent))
        return *number;
    return std::unexpected(expected_text(key, least, limits::max_window_extent));
}

std::expected<int, std::string> screen_coordinate(nlohmann::json const& value, std::string_view key)
{
    // The bounds are symmetric: -1048576 to 1048576 logical pixels.
    if (auto number = whole_number_within(value, -limits::max_screen_coordinate, limits::max_screen_coordinate))
        return *number;
    return std::unexpected(expected_text(key, -limits::max_screen_coordinate, limits::max_screen_coordinate));
}
