/*
 * Fetches the service's history export with the session token and streams it into a file in the
 * download folder. `export_history` prepares the GET with `session_request`, sends it, and lets
 * `follow_session` keep the stored token in step before the status is judged. A 401 becomes
 * `unauthorized`, and any other status except 200 becomes a network error carrying the service's
 * refusal message. A 200 body is written chunk by chunk into a `DownloadFile`, held to
 * `max_bytes`, and is then named from Content-Disposition with `disposition_file_name`.
 */
#include "net/history_export.h"

#include "net/api_calls.h"
#include "storage/downloads.h"
#include "util/json_read.h"
#include "util/url_text.h"

#include <algorithm>

namespace asio = boost::asio;

namespace {

// How much of a refusal's body is read for its message.
constexpr std::size_t refusal_body_bytes = 64 * 1024;

// Strips only spaces and tabs, the whitespace allowed around header parameters; other characters
// stay.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Only `text` is lowered, so `prefix` must already be lower case: "FileName=a" matches
// "filename=".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) { return url_text::to_ascii_lower(a) == b; });
}

// The value of a parameter: a quoted string with its escapes undone, or the token as it stands.
std::string parameter_value(std::string_view value)
{
    // Whitespace outside the quotes is dropped before deciding whether the value is quoted.
    value = trimmed(value);
    if (value.empty() || value.front() != '"')
        return std::string(value);
    std::string out;
    // A backslash makes the next character literal, so "\"a\\\"b\"" gives a"b. An unterminated
    // quote keeps everything after it, and a trailing lone backslash is kept as is.
    for (std::size_t at = 1; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\' && at + 1 < value.size())
            ++at;
        out += value[at];
    }
    return out;
}

// The message of the service's refusal {"error": {"message": …}}, or empty.
std::string refusal_message(std::string const& body)
{
    // A body that is not JSON, or that has no string at error.message, gives empty, and the caller
    // then reports only the status.
    auto parsed = parse_json_lenient(body);
    if (!parsed || !parsed->is_object())
        return {};
    auto error = parsed->find("error");
    if (error == parsed->end() || !error->is_object())
        return {};
    auto message = error->find("message");
    return message != error->end() && message->is_string() ? message->get<std::string>() : std::string();
}

// Shared by the declared-length check and the running-size check, so both refusals read alike.
AppError too_big(std::uint64_t limit)
{
    return AppError::network_error("the exported history is larger than " + std::to_string(limit) + " bytes");
}

} // namespace

nlohmann::json saved_file_json(SavedFile const& file)
{
    return { { "name", file.name }, { "path", file.path.string() } };
}

std::optional<std::string> disposition_file_name(std::string_view header)
{
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    // Parameters follow the disposition type, each after a ";" (a ";" inside quotes is rare enough in
    // a suggested name that it is not worth a full parser: the name is made safe afterwards anyway).
    std::size_t at = header.find(';');
    // Parameters run from each ";" to the next. "attachment; filename=\"a.txt\";
    // filename*=UTF-8''b%20c.txt" sets plain "a.txt" and extended "b c.txt". A later parameter of
    // the same kind replaces an earlier one.
    while (at != std::string_view::npos) {
        std::size_t next = header.find(';', at + 1);
        std::string_view parameter = trimmed(header.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
        if (starts_with_ignoring_case(parameter, "filename*=")) {
            // 10 and 9 below are the lengths of "filename*=" and "filename=".
            std::string_view value = trimmed(parameter.substr(10));
            // Only UTF-8 is understood: charset'language'percent-encoded text.
            if (starts_with_ignoring_case(value, "utf-8'")) {
                // Skips the language tag by finding the second quote after "utf-8'"; without one,
                // the parameter is ignored.
                if (auto quote = value.find('\'', 6); quote != std::string_view::npos)
                    extended = url_text::percent_decode(value.substr(quote + 1));
            }
        } else if (starts_with_ignoring_case(parameter, "filename=")) {
            plain = parameter_value(parameter.substr(9));
        }
        at = next;
    }
    // An empty decoded name counts as none, so it falls back to the plain name and then to none.
    if (extended && !extended->empty())
        return extended;
    if (plain && !plain->empty())
        return plain;
    return std::nullopt;
}

asio::awaitable<Result<SavedFile>> export_history(std::shared_ptr<ApiClient> client, std::filesystem::path folder, ExportLimits limits)
{
    auto prepared = session_request(*client, "GET", export_path, limits.timeout);
    if (!prepared)
        co_return std::unexpected(std::move(prepared.error()));
    // Refers into `prepared`, which outlives the request moved out of it, so the same token is
    // used for the bearer header and for `follow_session`.
    Secret const& token = prepared->token;
    ApiClient::with_bearer(prepared->request, token);
    auto answer = co_await client->http_client().send(std::move(prepared->request));
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    if (auto followed = follow_session(*client, *answer, token); !followed)
        co_return std::unexpected(std::move(followed.error()));
    // `follow_session` has already cleared the session when the 401 answered the current token.
    if (answer->status() == 401)
        co_return std::unexpected(AppError::unauthorized());
    if (answer->status() != 200) {
        // A failed read leaves the message empty rather than replacing the status error.
        auto body = co_await answer->read_body(refusal_body_bytes);
        std::string message = body ? refusal_message(*body) : std::string();
        co_return std::unexpected(AppError::network_error("the service did not export the history (status "
            + std::to_string(answer->status()) + (message.empty() ? ")" : "): " + message)));
    }
    // A declared length over the limit is refused before any file is made; a missing or untrue
    // length is caught in the loop.
    if (auto declared = answer->content_length(); declared && *declared > limits.max_bytes)
        co_return std::unexpected(too_big(limits.max_bytes));

    // Written to a hidden file as it arrives, so a large export is never whole in memory; a failure
    // drops the file.
    auto file = DownloadFile::create(folder);
    if (!file)
        co_return std::unexpected(std::move(file.error()));
    for (;;) {
        auto chunk = co_await answer->next_chunk();
        if (!chunk)
            co_return std::unexpected(std::move(chunk.error()));
        if (!*chunk)
            break;
        // Checked before writing, so the file never grows past `max_bytes`.
        if (file->size() + (*chunk)->size() > limits.max_bytes)
            co_return std::unexpected(too_big(limits.max_bytes));
        if (auto written = file->write(**chunk); !written)
            co_return std::unexpected(std::move(written.error()));
    }

    auto disposition = answer->header("content-disposition");
    auto suggested = disposition ? disposition_file_name(*disposition) : std::nullopt;
    auto content_type = answer->header("content-type").value_or("");
    // Uses the fallback name when the header names none; `download_file_name` also gets the
    // content type.
    auto name = download_file_name(suggested.value_or(std::string(export_fallback_name)), content_type);
    auto saved = file->finish(name);
    if (!saved)
        co_return std::unexpected(std::move(saved.error()));
    // The name comes from the path `finish` returns, which can differ from `name`.
    co_return SavedFile { saved->filename().string(), *saved };
}
