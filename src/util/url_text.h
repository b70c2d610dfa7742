#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The character-level pieces of reading a URL as browsers do, shared by the places that read one.
namespace url_text {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline char to_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The value of a hexadecimal digit (`c` must be one).
inline int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : to_ascii_lower(c) - 'a' + 10; }

// Percent-decodes bytes; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view text);

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal; none when it is not a number.
// Values beyond 2^32 are capped just above it, which is all the range checks need.
std::optional<std::uint64_t> ipv4_number(std::string_view part);

// The pieces between the separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator);

// Path segments that mean "." and "..", also percent-encoded.
bool is_single_dot(std::string_view segment);
bool is_double_dot(std::string_view segment);

} // namespace url_text
