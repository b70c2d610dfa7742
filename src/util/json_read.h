#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// Parses JSON from outside (the service): invalid UTF-8 and lone UTF-16 surrogate escapes become
// U+FFFD instead of failing the whole document. Malformed JSON answers a discarded value.
nlohmann::json parse_json_lenient(std::string_view text);

// The same repair as text, for callers that parse into another JSON type (e.g. ordered_json).
std::string lenient_json_text(std::string_view text);
