/*
 * Builds the URLs the service is asked at. messenger_url takes a path a page names, refuses
 * anything that could step outside "/api/messenger", and then joins the percent-encoded path and
 * query to the base URL's origin. service_url joins a fixed absolute path to that origin with no
 * checks. Both start from origin_text, so the base URL's own path, query and fragment never appear
 * in the result.
 */
#include "net/path_guard.h"

#include "util/verify.h"

#include <algorithm>
#include <cctype>

namespace {

AppError refused()
{
    return AppError::refused_error("path");
}

std::string origin_text(boost::urls::url_view base)
{
    std::string origin { base.scheme() };
    origin += "://";
    origin += base.encoded_host_and_port();
    return origin;
}

// The URL Standard's path percent-encode set, for the printable ASCII that reaches here.
bool encoded_in_path(char c)
{
    return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
}

// The URL Standard's special-query percent-encode set.
bool encoded_in_query(char c)
{
    return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}

void append_encoded(std::string& out, std::string_view text, bool (*encoded)(char))
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Each byte is written as two hex digits, high nibble first: '<' (0x3C) becomes "%3C".
        if (byte < 0x21 || byte > 0x7E || encoded(c)) {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += c;
        }
    }
}

}

Result<std::string> messenger_url(boost::urls::url_view base_url, std::string_view path)
{
    // Space and every byte outside printable ASCII are refused here, so the encoders below only
    // ever meet printable characters.
    if (!std::ranges::all_of(path, [](char c) { return c >= '!' && c <= '~'; }))
        return std::unexpected(refused());

    // Only the first '?' splits; any later '?' stays in the query and is not encoded there.
    auto question = path.find('?');
    std::string_view path_part = path.substr(0, question);
    std::string_view query = question == std::string_view::npos ? std::string_view {} : path.substr(question + 1);

    // Refusing "//" anywhere also refuses empty segments.
    if (path_part.empty() || path_part.front() != '/' || path_part.find("//") != std::string_view::npos)
        return std::unexpected(refused());
    if (path_part.find('\\') != std::string_view::npos || path_part.find('#') != std::string_view::npos)
        return std::unexpected(refused());

    // Lower-cased so "%2E" and "%2e" are both caught; these are the escapes of '.', '/' and '\'.
    std::string lowered { path_part };
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view encoded : { "%2e", "%2f", "%5c" }) {
        if (lowered.find(encoded) != std::string::npos)
            return std::unexpected(refused());
    }

    // The first piece is always empty because the path starts with '/'. For "/a/../b" the pieces
    // are "", "a", "..", and the last one is refused. A trailing slash gives an empty last piece,
    // which passes.
    std::size_t start = 0;
    for (;;) {
        auto end = path_part.find('/', start);
        auto piece = path_part.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece == "." || piece == "..")
            return std::unexpected(refused());
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }

    // The limit counts the whole text, '?' and query included.
    if (path.size() > limits::messenger_path)
        return std::unexpected(refused());
    if (query.find('#') != std::string_view::npos)
        return std::unexpected(refused());

    auto origin = origin_text(base_url);
    std::string url = origin;
    std::string joined_path = "/api/messenger";
    // '%' is not in the encoded set, so escapes already present, such as "%20", pass unchanged:
    // "/x<y%20" becomes "/api/messenger/x%3Cy%20".
    append_encoded(joined_path, path_part, encoded_in_path);
    url += joined_path;
    if (!query.empty()) {
        url += '?';
        append_encoded(url, query, encoded_in_query);
    }

    // The rules above already keep the result below the messenger API of the same origin; these last
    // checks hold that line should they ever change.
    if (!url.starts_with(origin + "/") || !joined_path.starts_with("/api/messenger/"))
        return std::unexpected(refused());
    return url;
}

std::string service_url(boost::urls::url_view base_url, std::string_view path)
{
    // The path is appended as given, with only its leading '/' verified.
    VERIFY(path.starts_with('/'));
    return origin_text(base_url) + std::string(path);
}
