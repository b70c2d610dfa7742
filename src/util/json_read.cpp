#include "util/json_read.h"

#include "util/utf8.h"

#include <optional>
#include <string>

namespace {

std::optional<unsigned> hex4(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= unsigned(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Rewrites every "\uXXXX" escape of a surrogate that has no partner as "\ufffd"; a well-formed
// pair and every other byte stay as they are. The same pass measures how deeply arrays and objects
// nest outside strings, so a document too deep for the library is refused before it is parsed.
std::expected<std::string, JsonReadError> mend_surrogate_escapes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!in_string) {
            if (c == '[' || c == '{') {
                if (++depth > limits::json_nesting)
                    return std::unexpected(JsonReadError { JsonReadError::Reason::too_deep,
                        "the JSON is nested deeper than " + std::to_string(limits::json_nesting) + " levels" });
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
            in_string = c == '"';
            out += c;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        if (text[i + 1] != 'u') {
            out.append(text.substr(i, 2));
            ++i;
            continue;
        }
        auto unit = hex4(text, i + 2);
        if (!unit) {
            out += c; // malformed escape: left for the parser to refuse
            continue;
        }
        if (is_high(*unit) && i + 12 <= text.size() && text.substr(i + 6, 2) == "\\u") {
            if (auto next = hex4(text, i + 8); next && is_low(*next)) {
                out.append(text.substr(i, 12));
                i += 11;
                continue;
            }
        }
        if (is_high(*unit) || is_low(*unit))
            out += "\\ufffd";
        else
            out.append(text.substr(i, 6));
        i += 5;
    }
    return out;
}

JsonReadError malformed()
{
    return { JsonReadError::Reason::malformed, "the text is not valid JSON" };
}

} // namespace

template<typename Json>
std::expected<Json, JsonReadError> parse_json_lenient(std::string_view text)
{
    // The library takes a NUL byte for the end of the text and would accept whatever came before it
    // as the whole document. JSON holds no raw NUL anywhere (in a string it must be escaped), so a
    // text with one is malformed.
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(malformed());
    auto mended = mend_surrogate_escapes(utf8::repair(text));
    if (!mended)
        return std::unexpected(std::move(mended.error()));
    auto value = Json::parse(*mended, nullptr, false);
    if (value.is_discarded())
        return std::unexpected(malformed());
    return value;
}

template std::expected<nlohmann::json, JsonReadError> parse_json_lenient<nlohmann::json>(std::string_view);
template std::expected<nlohmann::ordered_json, JsonReadError> parse_json_lenient<nlohmann::ordered_json>(std::string_view);
