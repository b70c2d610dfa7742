/*
 * Turns the bridge's raw messages into checked requests and its answers into headers. read_request
 * parses the header leniently; when that fails, read_front scans the raw text's start for an id
 * and page so the problem can still be answered. A readable header is checked field by field, and
 * the strings sent beside it are put into `args` under the names listed in `text`. append_utf8
 * converts UTF-16 in one pass, and answer_parts moves a string value out of the header.
 */
#include "shell/request.h"

#include "util/json_read.h"

#include <charconv>

using json = nlohmann::json;

namespace {

// What the front of an unreadable header still tells: our bridge writes {"id":N,"page":"…", first.
struct Front {
    std::optional<std::int64_t> id;
    std::string page;
};

// Accepts only the exact order { "id" : N , "page" : "token", with whitespace between tokens, and
// stops at the first mismatch with what it has. For example, {"id":7,"page":"ab-1" gives id 7 and
// page ab-1, while {"id":7.5 gives no id, since '.' follows the digits.
Front read_front(std::string_view text)
{
    Front front;
    std::size_t at = 0;
    auto skip_space = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    };
    auto take = [&](std::string_view expected) {
        skip_space();
        if (text.substr(at, expected.size()) != expected)
            return false;
        at += expected.size();
        return true;
    };
    if (!take("{") || !take("\"id\"") || !take(":"))
        return front;
    skip_space();
    std::int64_t id = 0;
    // from_chars fails both when there are no digits and when the number overflows int64, so
    // either case leaves the id unset.
    auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), id);
    if (error != std::errc())
        return front;
    at = static_cast<std::size_t>(end - text.data());
    skip_space();
    // A number that goes on (a fraction or an exponent) is no id of ours.
    if (at < text.size() && text[at] != ',' && text[at] != '}')
        return front;
    front.id = id;
    if (!take(",") || !take("\"page\"") || !take(":") || !take("\""))
        return front;
    std::size_t close = text.find('"', at);
    std::string_view token = text.substr(at, close == std::string_view::npos ? 0 : close - at);
    // The page is kept only when its closing quote is found, it is at most 64 characters, and it
    // holds only ASCII letters, digits and '-'; anything else, an escape included, leaves it
    // empty.
    bool plain = close != std::string_view::npos && token.size() <= 64;
    for (char c : token)
        plain = plain && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-');
    if (plain)
        front.page = std::string(token);
    return front;
}

} // namespace

std::expected<PageRequest, RequestProblem> read_request(std::string_view header, std::vector<std::string> texts)
{
    auto parsed = parse_json_lenient(header);
    if (!parsed || !parsed->is_object()) {
        Front front = read_front(header);
        std::string why = parsed ? "not a JSON object" : parsed.error().message;
        return std::unexpected(RequestProblem { front.id, std::move(front.page), "invalid request: " + why });
    }
    json& request = *parsed;
    auto id = request.find("id");
    // Fractions such as 1.0, and unsigned values above INT64_MAX, do not fit the int64 id. They
    // give a problem with no id, which is never answered.
    if (id == request.end() || !id->is_number_integer() || (id->is_number_unsigned() && id->get<std::uint64_t>() > INT64_MAX))
        return std::unexpected(RequestProblem { std::nullopt, {}, "invalid request: no id" });
    PageRequest call;
    call.id = id->get<std::int64_t>();
    auto refuse = [&call](std::string text) { return std::unexpected(RequestProblem { call.id, call.page, std::move(text) }); };

    if (auto page = request.find("page"); page != request.end()) {
        if (!page->is_string())
            return refuse("invalid request: `page` is not a string");
        call.page = page->get<std::string>();
    }
    auto command = request.find("cmd");
    if (command == request.end() || !command->is_string())
        return refuse("invalid request: no command name");
    call.command = command->get<std::string>();
    if (auto args = request.find("args"); args != request.end())
        call.args = std::move(*args);

    auto keys = request.find("text");
    // A `text` that is not an array gets SIZE_MAX, which no vector size can equal, so it is
    // refused like a count mismatch. For example, "text":["a","b"] sent with one string is
    // refused.
    std::size_t key_count = keys == request.end() ? 0 : keys->is_array() ? keys->size() : SIZE_MAX;
    if (key_count != texts.size())
        return refuse("invalid request: the string arguments do not match their names");
    if (key_count > 0 && !call.args.is_object())
        return refuse("invalid args for command " + call.command + ": expected an object");
    for (std::size_t i = 0; i < key_count; ++i) {
        json const& key = (*keys)[i];
        // Refused when a name is already a key of args, or repeats an earlier name in `text`, so a
        // side string never overwrites a value.
        if (!key.is_string() || call.args.contains(key.get_ref<std::string const&>()))
            return refuse("invalid request: a string argument has no name of its own");
        call.args[key.get<std::string>()] = std::move(texts[i]);
    }
    return call;
}

std::string utf8_from_utf16(std::u16string_view text)
{
    std::string out;
    append_utf8(out, text);
    return out;
}

void append_utf8(std::string& out, std::u16string_view text)
{
    std::size_t const kept = out.size();
    // At most three bytes per UTF-16 unit; the buffer is written once, never zero-filled first.
    out.resize_and_overwrite(kept + text.size() * 3, [text, kept](char* buffer, std::size_t) {
        char* const begin = buffer + kept;
        char* to = begin;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t unit = text[i];
            if (unit < 0x80) {
                *to++ = static_cast<char>(unit);
                continue;
            }
            if (unit < 0x800) {
                *to++ = static_cast<char>(0xC0 | (unit >> 6));
                *to++ = static_cast<char>(0x80 | (unit & 0x3F));
                continue;
            }
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                bool paired = unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
                if (paired) {
                    char32_t code_point = 0x10000 + ((unit - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
                    *to++ = static_cast<char>(0xF0 | (code_point >> 18));
                    *to++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
                    *to++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
                    *to++ = static_cast<char>(0x80 | (code_point & 0x3F));
                    continue;
                }
                // A lone surrogate, or a high one with no low one after it, falls through to the
                // three-byte form as U+FFFD, which is EF BF BD.
                unit = 0xFFFD;
            }
            *to++ = static_cast<char>(0xE0 | (unit >> 12));
            *to++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            *to++ = static_cast<char>(0x80 | (unit & 0x3F));
        }
        // Counted from the buffer's start, so the bytes `out` held before stay, and the string
        // shrinks to what was written.
        return static_cast<std::size_t>(to - buffer);
    });
}

AnswerParts answer_parts(std::int64_t id, std::string const& page, bool ok, json value)
{
    AnswerParts parts;
    json header { { "id", id }, { "page", page }, { "ok", ok } };
    if (value.is_string()) {
        header["text"] = true;
        // The string leaves `value`, so the header carries only the flag and the text is never
        // escaped into JSON.
        parts.text = std::move(value.get_ref<std::string&>());
    } else {
        header["value"] = std::move(value);
    }
    // The service may hand us invalid UTF-8; it is replaced, never thrown on.
    parts.header = header.dump(-1, ' ', false, json::error_handler_t::replace);
    return parts;
}
