/*
 * Turns text a page sends into one canonical http or https URL, or refuses it. web_link strips
 * controls and reads the scheme, then splits off the userinfo, host and port, resolves the path's
 * dot segments and percent-encodes each part with the set for its position. The host goes through
 * parse_web_host, which handles bracketed IPv6, the IDNA mapping through ICU, and numeric IPv4
 * forms. If any step fails, the whole link is refused.
 */
#include "commands/web_link.h"

#include "util/url_text.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

// The subset of the URL Standard that http and https URLs without a base go through: the special
// authority, host, port, path, query and fragment states, with the standard's percent-encode sets.

namespace {

using namespace url_text;

// ASCII only, so the result does not depend on the locale the way std::isalpha does.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

enum class EncodeSet { fragment, query, special_query, path, userinfo };

// The sets nest: path is the query set plus five more characters, and userinfo is the path set
// plus more again. special_query adds the apostrophe, and the fragment set stands apart. So "?" is
// encoded in a path segment but kept as it is in a query.
bool in_set(unsigned char c, EncodeSet set)
{
    // The C0 control set: controls and everything above "~" (so every byte of a multi-byte character).
    if (c < 0x20 || c > 0x7E)
        return true;
    auto query = [c] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
    auto path = [&] { return query() || c == '?' || c == '`' || c == '{' || c == '}'; };
    switch (set) {
    case EncodeSet::fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
        return query();
    case EncodeSet::special_query:
        return query() || c == '\'';
    case EncodeSet::path:
        return path();
    case EncodeSet::userinfo:
        return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

// Appends rather than replaces. Each byte in the set becomes "%" and two uppercase hex digits: a
// space becomes "%20", and the UTF-8 bytes of "é" become "%C3%A9".
void encode_into(std::string& out, std::string_view text, EncodeSet set)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += ch;
        }
    }
}

// Decides whether a domain is read as IPv4. A final empty label from a trailing dot is dropped, so
// "1.2.3.4." is judged by "4", while "example.com" is judged by "com" and is not a number.
bool ends_in_number(std::string_view domain)
{
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return ipv4_number(last).has_value();
}

// Accepts up to four numbers. Every number but the last must fit in a byte, and the last one fills
// all the bytes that remain.
std::optional<std::string> parse_ipv4(std::string_view input)
{
    auto parts = split(input, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    // Writes dotted decimal from the high byte down.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift)
            out += '.';
    }
    return out;
}

// Fills 16-bit pieces from left to right. `compress` records the piece index where "::" stood, and
// at the end the pieces written after it are moved to the end. For "1::2": address[0]=1, compress
// becomes 2, address[2]=2, and the swap moves the 2 to address[7], giving 1,0,0,0,0,0,0,2.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input)
{
    std::array<std::uint16_t, 8> address {};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
    // A leading colon must start "::". A lone ":" is refused.
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < input.size()) {
        if (piece == 8)
            return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1)
                return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && p < input.size() && is_ascii_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.' && p < input.size()) {
            if (length == 0)
                return std::nullopt;
            p -= length;
            // The dotted tail needs two free pieces.
            if (piece > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (p < input.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_ascii_digit(at(p)) || p >= input.size())
                    return std::nullopt;
                while (p < input.size() && is_ascii_digit(at(p))) {
                    int number = at(p) - '0';
                    // A number that starts with 0 and has another digit after it, such as "01", is
                    // refused.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        // A colon must have input after it, so a trailing "1:" is refused. Any other character
        // after the hex digits is refused too.
        if (p < input.size() && at(p) == ':') {
            ++p;
            if (p >= input.size())
                return std::nullopt;
        } else if (p < input.size()) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Without "::" there must be exactly eight pieces. With it, the swaps leave the zeros in the
    // gap.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// Writes lowercase hex with no leading zeros. Because best_length starts at 1 and the test is
// strict, only runs of two or more zeros are compressed, ties go to the first run, and a single
// zero is written "0". 1,0,0,0,0,0,0,2 becomes "[1::2]".
std::string serialize_ipv6(std::array<std::uint16_t, 8> const& address)
{
    // The first longest run of two or more zero pieces is written "::".
    int best = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    // After "::", the remaining zeros of that run are skipped, up to the first nonzero piece.
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (i == best) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned value = address[i];
        // The do-while writes at least one digit, so a zero piece outside the compressed run
        // prints "0".
        do {
            piece.insert(piece.begin(), digits[value & 0xF]);
            value >>= 4;
        } while (value);
        out += piece;
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// UTS #46 ToASCII with the URL Standard's options: CheckHyphens and VerifyDnsLength off,
// CheckBidi and CheckJoiners on, non-transitional, without the STD3 rules.
std::optional<std::string> domain_to_ascii(std::string const& domain)
{
    UErrorCode status = U_ZERO_ERROR;
    // The ICU object is opened once per process and reused. If the open fails, the null is kept,
    // and every call refuses.
    static UIDNA* const idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (!idna)
        return std::nullopt;
    // The buffer size is a first guess. On overflow ICU reports the length it needs, and the call
    // is repeated into a buffer of exactly that size.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
        static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length), '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(), length, &info, &status);
    }
    if (U_FAILURE(status))
        return std::nullopt;
    // Length and hyphen errors are tolerated, matching the options above. Any other reported
    // error, such as a bidi or joiner violation, refuses the host.
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG
        | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (info.errors & ~ignored)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    // An empty result is refused, so the returned host is never empty.
    if (out.empty())
        return std::nullopt;
    return out;
}

// Runs on the mapped ASCII output, so characters that arrived percent-encoded, such as "%2F", are
// judged as what they decode to.
bool is_forbidden_domain_code_point(unsigned char c)
{
    if (c <= 0x20 || c == 0x7F)
        return true;
    switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<std::string> parse_web_host(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    if (input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return serialize_ipv6(*address);
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii)
        return std::nullopt;
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    if (ends_in_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

std::optional<std::string> web_link(std::string_view raw)
{
    // Leading and trailing C0 controls and spaces go, and so does every tab and newline.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20)
        raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20)
        raw.remove_suffix(1);
    std::string input;
    // Tabs and newlines are removed anywhere in the text, not just at the ends.
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;
    }

    // Scheme: a letter, then letters, digits, "+", "-", "." up to the first ":".
    if (input.empty() || !is_ascii_alpha(input[0]))
        return std::nullopt;
    // The scheme is lowercased as it is read, so "HTTPS:" is accepted as https. Text with no colon
    // is refused.
    std::size_t colon = 0;
    std::string scheme;
    for (; colon < input.size(); ++colon) {
        char c = input[colon];
        if (c == ':')
            break;
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        scheme += to_ascii_lower(c);
    }
    if (colon == input.size() || (scheme != "http" && scheme != "https"))
        return std::nullopt;
    std::string_view rest = std::string_view(input).substr(colon + 1);

    // Any run of slashes and backslashes before the authority is skipped.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);
    // The authority ends at the first "/", "\", "?" or "#", so "http:\\\\host\\a" yields the host
    // "host" and the path "a".
    std::size_t authority_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view {} : rest.substr(authority_end);

    std::string userinfo;
    // The last "@" is the split, so in "a@b@host" the credentials are "a@b", whose inner "@" the
    // userinfo set encodes as "%40". An "@" with nothing after it is refused.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view credentials = authority.substr(0, at);
        authority = authority.substr(at + 1);
        if (authority.empty())
            return std::nullopt;
        // Only the first colon separates the username from the password, and any later colon is
        // encoded inside the password.
        std::size_t split_at = credentials.find(':');
        std::string username, password;
        // An "@" inside the credentials is part of them.
        encode_into(username, credentials.substr(0, split_at), EncodeSet::userinfo);
        if (split_at != std::string_view::npos)
            encode_into(password, credentials.substr(split_at + 1), EncodeSet::userinfo);
        // Empty credentials, as in "@host" or ":@host", drop the userinfo entirely.
        if (!username.empty() || !password.empty())
            userinfo = username + (password.empty() ? "" : ":" + password) + "@";
    }

    // Host and port: the port begins at the first ":" outside brackets.
    std::size_t port_at = std::string_view::npos;
    bool in_brackets = false;
    // Colons inside brackets belong to the IPv6 literal and do not start the port.
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
            in_brackets = true;
        else if (authority[i] == ']')
            in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) {
            port_at = i;
            break;
        }
    }
    std::string_view host_text = authority.substr(0, port_at);
    if (host_text.empty())
        return std::nullopt;
    auto host = parse_web_host(host_text);
    if (!host)
        return std::nullopt;
    std::string port;
    if (port_at != std::string_view::npos) {
        std::string_view digits = authority.substr(port_at + 1);
        std::uint32_t value = 0;
        // The value is capped at 65535 while it is read, so a long run of digits cannot overflow.
        for (char c : digits) {
            if (!is_ascii_digit(c))
                return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535)
                return std::nullopt;
        }
        bool is_default = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
        if (!digits.empty() && !is_default)
            port = ":" + std::to_string(value);
    }

    // Path: segments split at "/" or "\", dot segments resolved, then the query and the fragment.
    std::size_t path_end = rest.find_first_of("?#");
    std::string_view path_text = rest.substr(0, path_end);
    std::string_view after_path = path_end == std::string_view::npos ? std::string_view {} : rest.substr(path_end);
    std::vector<std::string> segments;
    if (!path_text.empty())
        path_text.remove_prefix(1); // the separator that ended the authority
    std::size_t start = 0;
    // ".." removes the previous segment and "." is dropped. When either one comes last, an empty
    // segment keeps a trailing slash: "/a/b/../c" becomes "/a/c", and "/a/.." becomes "/".
    while (true) {
        std::size_t end = path_text.find_first_of("/\\", start);
        bool last = end == std::string_view::npos;
        std::string_view segment = path_text.substr(start, last ? std::string_view::npos : end - start);
        if (is_double_dot(segment)) {
            if (!segments.empty())
                segments.pop_back();
            if (last)
                segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last)
                segments.emplace_back();
        } else {
            std::string encoded;
            encode_into(encoded, segment, EncodeSet::path);
            segments.push_back(std::move(encoded));
        }
        if (last)
            break;
        start = end + 1;
    }
    std::string out = scheme + "://" + userinfo + *host + port;
    for (auto const& segment : segments)
        out += "/" + segment;

    // The query runs up to the first "#" and uses the special set, which also encodes the
    // apostrophe.
    if (!after_path.empty() && after_path.front() == '?') {
        std::size_t fragment_at = after_path.find('#');
        out += '?';
        encode_into(out, after_path.substr(1, fragment_at == std::string_view::npos ? std::string_view::npos : fragment_at - 1), EncodeSet::special_query);
        after_path = fragment_at == std::string_view::npos ? std::string_view {} : after_path.substr(fragment_at);
    }
    // The fragment takes the rest of the text, "#" characters included, encoded with the fragment
    // set.
    if (!after_path.empty() && after_path.front() == '#') {
        out += '#';
        encode_into(out, after_path.substr(1), EncodeSet::fragment);
    }
    return out;
}
