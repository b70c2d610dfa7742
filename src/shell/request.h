#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One call of a page as the bridge carries it: a small JSON header {id, page, cmd, args, text} and,
// beside it, the call's string arguments, each sent once and unescaped. `text` names the keys of
// `args` those strings belong to, in order, so a large document never passes through a JSON parser.
struct PageRequest {
    std::int64_t id = 0;
    std::string page; // the sending document's own token; answers carry it back
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

// Why a request could not be read, and what of it could be found to answer it with.
struct RequestProblem {
    std::optional<std::int64_t> id; // none: there is no promise to answer
    std::string page;
    std::string text;
};

// Reads one request. The header is read leniently (invalid UTF-8 and lone surrogate escapes become
// U+FFFD) and refused past the JSON nesting limit; anything unreadable is a problem that names the id
// and page when they can be found.
std::expected<PageRequest, RequestProblem> read_request(std::string_view header, std::vector<std::string> texts);

// UTF-16 text from the web engine as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);
// The same, written onto the end of `out`.
void append_utf8(std::string& out, std::u16string_view text);

// The header of one answer: {id, page, ok, value}, or {id, page, ok, text: true} when the value is a
// string, which then travels beside the header as `text` (moved out of `value`).
struct AnswerParts {
    std::string header;
    std::optional<std::string> text;
};
AnswerParts answer_parts(std::int64_t id, std::string const& page, bool ok, nlohmann::json value);
