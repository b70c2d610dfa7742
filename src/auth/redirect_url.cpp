#include "auth/redirect.h"

#include "util/url_text.h"
#include "util/utf8.h"

#include <algorithm>
#include <optional>
#include <vector>

// Reading a request target the way a browser reads a URL, for the little that the listener needs:
// whether the authority is acceptable, the path with its dot segments resolved, and the query.

namespace {

using namespace url_text;

// An empty text counts as digits, which lets an empty port pass.
bool is_digits(std::string_view text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::vector<std::string_view> split_dots(std::string_view host)
{
    auto parts = split(host, '.');
    if (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
    return parts;
}

// Whether a host (not bracketed) would be accepted by a browser for an http URL.
bool is_valid_host(std::string_view raw)
{
    if (raw.empty())
        return false;
    // Characters are checked after percent-decoding, so "%2F" in a host is refused like '/'.
    auto host = percent_decode(raw);
    for (char c : host) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
        switch (c) {
        case '#': case '/': case ':': case '<': case '>': case '?': case '@':
        case '[': case '\\': case ']': case '^': case '|': case '%':
            return false;
        default:
            break;
        }
    }
    // A host whose last label is a number has to be a whole IPv4 address.
    auto parts = split_dots(host);
    auto last = parts.back();
    // Decimal digits or "0x" with hex digits count as a number; a host like "example.com" stops
    // here and is accepted.
    bool ends_in_number = (!last.empty() && is_digits(last))
        || (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')
            && std::all_of(last.begin() + 2, last.end(), is_ascii_hex));
    if (!ends_in_number)
        return true;
    if (parts.size() > 4)
        return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto number = ipv4_number(parts[i]);
        if (!number)
            return false;
        // The last label may fill every remaining byte: for "127.1", 127 ≤ 255 and 1 ≤ 2^24 − 1 =
        // 16777215; with four labels each is at most 255, and one label alone may reach 2^32 − 1.
        unsigned long long limit = i + 1 < parts.size() ? 255 : (1ull << (8 * (5 - parts.size()))) - 1;
        if (*number > limit)
            return false;
    }
    return true;
}

// Whether the text between the brackets of a host is an IPv6 address by the URL Standard's parser:
// at most eight pieces of up to four hex digits, one "::" at most, an IPv4 tail in place of the last two.
bool is_ipv6_address(std::string_view input)
{
    std::size_t at = 0;
    auto next = [&](std::size_t offset = 0) -> int { return at + offset < input.size() ? static_cast<unsigned char>(input[at + offset]) : -1; };
    auto is_digit = [](int c) { return c >= '0' && c <= '9'; };
    int piece_index = 0;
    bool compressed = false;
    // A leading "::" uses up one piece and the only allowed compression.
    if (next() == ':') {
        if (next(1) != ':')
            return false;
        at += 2;
        ++piece_index;
        compressed = true;
    }
    while (next() != -1) {
        if (piece_index == 8)
            return false;
        if (next() == ':') {
            if (compressed)
                return false;
            ++at;
            ++piece_index;
            compressed = true;
            continue;
        }
        std::size_t length = 0;
        // A piece is at most four hex digits; a fifth leaves a character that no later branch
        // accepts.
        while (length < 4 && next() != -1 && is_ascii_hex(static_cast<char>(next()))) {
            ++at;
            ++length;
        }
        // A dot after the digits makes them the start of an IPv4 tail, which is reread as decimal
        // from the rewound position; it fills two pieces, so it may not start after piece 6.
        if (next() == '.') {
            if (length == 0 || piece_index > 6)
                return false;
            at -= length;
            int numbers_seen = 0;
            while (next() != -1) {
                if (numbers_seen > 0) {
                    if (next() != '.' || numbers_seen >= 4)
                        return false;
                    ++at;
                }
                if (!is_digit(next()))
                    return false;
                std::optional<int> number;
                while (is_digit(next())) {
                    int digit = next() - '0';
                    // A number with a leading zero such as "01" is refused.
                    if (number && *number == 0)
                        return false;
                    number = number ? *number * 10 + digit : digit;
                    if (*number > 255)
                        return false;
                    ++at;
                }
                ++numbers_seen;
                // Every second number completes one 16-bit piece.
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return false;
            break;
        }
        if (next() == ':') {
            ++at;
            // A single colon at the end is refused.
            if (next() == -1)
                return false;
        } else if (next() != -1) {
            return false;
        }
        ++piece_index;
    }
    // Without "::" exactly eight pieces are needed; e.g. "::1" ends with two pieces and passes
    // only because it is compressed.
    return compressed || piece_index == 8;
}

bool is_valid_authority(std::string_view authority)
{
    // The host follows the last '@', so userinfo may itself hold '@'.
    auto at = authority.rfind('@');
    auto host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view host = host_port;
    std::string_view port;
    if (host_port.starts_with('[')) {
        auto close = host_port.find(']');
        if (close == std::string_view::npos)
            return false;
        host = host_port.substr(1, close - 1);
        auto after = host_port.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return false;
        port = after.empty() ? after : after.substr(1);
        if (!is_ipv6_address(host))
            return false;
    } else {
        auto colon = host_port.find(':');
        if (colon != std::string_view::npos) {
            host = host_port.substr(0, colon);
            port = host_port.substr(colon + 1);
        }
        if (!is_valid_host(host))
            return false;
    }
    if (!is_digits(port))
        return false;
    auto digits = port.find_first_not_of('0');
    // Leading zeros don't count: "080" and "0000" pass, "65535" passes, and "65536" fails the text
    // compare of five digits.
    return digits == std::string_view::npos || port.size() - digits < 5 || (port.size() - digits == 5 && port.substr(digits) <= "65535");
}

// The path of a special URL after its authority, dot segments resolved as a browser does.
std::string resolve_path(std::string_view path)
{
    if (path.empty())
        return "/";
    std::vector<std::string_view> segments;
    std::size_t start = 1; // the first character is a slash
    // Backslash separates segments like slash, as a browser does for http URLs. Example:
    // "/a/./b/../c" keeps a, drops b at "..", and gives "/a/c".
    for (std::size_t i = 1; i <= path.size(); ++i) {
        bool at_end = i == path.size();
        if (!at_end && path[i] != '/' && path[i] != '\\')
            continue;
        auto segment = path.substr(start, i - start);
        if (is_double_dot(segment)) {
            if (!segments.empty())
                segments.pop_back();
            // A dot segment at the end leaves an empty last segment, so "/a/.." gives "/" and
            // "/a/." gives "/a/".
            if (at_end)
                segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (at_end)
                segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        start = i + 1;
    }
    std::string out;
    for (auto segment : segments) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

}

std::optional<RedirectTarget> parse_redirect_target(std::string_view target)
{
    // A browser ignores tabs and line breaks anywhere in a URL and C0 controls and spaces at its end.
    std::string cleaned;
    for (char c : target) {
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned.push_back(c);
    }
    // Stripping stops at the first byte above space, so only the trailing run goes.
    while (!cleaned.empty() && static_cast<unsigned char>(cleaned.back()) <= 0x20)
        cleaned.pop_back();

    std::string const url = "127.0.0.1" + cleaned;
    std::string_view rest = url;
    auto authority_end = rest.find_first_of("/\\?#");
    if (!is_valid_authority(rest.substr(0, authority_end)))
        return std::nullopt;
    rest = authority_end == std::string_view::npos ? std::string_view {} : rest.substr(authority_end);

    // The fragment is cut first, so a '?' after '#' never starts a query.
    auto fragment = rest.find('#');
    if (fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    RedirectTarget out;
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        // "/cb?" gives an empty query, which differs from having none.
        out.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    out.path = resolve_path(rest);
    return out;
}

std::optional<std::string> query_param(RedirectTarget const& target, std::string_view name)
{
    if (!target.query)
        return std::nullopt;
    auto decode = [](std::string_view text) {
        std::string plus_as_space(text);
        // '+' becomes a space before percent-decoding, so "%2B" still decodes to '+'.
        for (auto& c : plus_as_space) {
            if (c == '+')
                c = ' ';
        }
        return utf8::repair(percent_decode(plus_as_space));
    };
    std::string_view query = *target.query;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view {} : query.substr(amp + 1);
        // Empty pieces, as from "&&" or a trailing '&', are skipped.
        if (piece.empty())
            continue;
        auto equals = piece.find('=');
        auto piece_name = piece.substr(0, equals);
        // Names are compared after decoding, and the first matching pair wins; later pairs of that
        // name are ignored.
        if (decode(piece_name) != name)
            continue;
        // A bare name such as "code" with no '=' gives an empty value.
        return equals == std::string_view::npos ? std::string {} : decode(piece.substr(equals + 1));
    }
    return std::nullopt;
}
