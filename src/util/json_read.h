#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace limits {
// The deepest nesting of arrays and objects read from outside (the service, the pages). Real
// documents stay far below it; it keeps the JSON library's recursive copies and writers well
// inside the stack, so no input can end the program that way.
constexpr std::size_t json_nesting = 256;
}

// Why a JSON text from outside was refused; `message` says it in words for the one who sent it.
struct JsonReadError {
    enum class Reason { malformed, too_deep };
    Reason reason;
    std::string message; // "the text is not valid JSON" or "the JSON is nested deeper than 256 levels"
};

// Parses JSON from outside (the service, the pages): invalid UTF-8 and lone UTF-16 surrogate escapes
// become U+FFFD instead of failing the whole document. Malformed JSON, and JSON nested deeper than
// `limits::json_nesting`, is refused with the reason before any value is built.
template<typename Json = nlohmann::json>
std::expected<Json, JsonReadError> parse_json_lenient(std::string_view text);

extern template std::expected<nlohmann::json, JsonReadError> parse_json_lenient<nlohmann::json>(std::string_view);
extern template std::expected<nlohmann::ordered_json, JsonReadError> parse_json_lenient<nlohmann::ordered_json>(std::string_view);
