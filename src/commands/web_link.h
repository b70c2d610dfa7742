#pragma once

#include <optional>
#include <string>
#include <string_view>

// Parses `text` as an absolute URL by the WHATWG URL Standard and answers its serialisation (scheme
// and host lower-cased, default port dropped, a root path added, characters percent-encoded as the
// standard says) when its scheme is "http" or "https"; none for anything else or a text that does
// not parse.
std::optional<std::string> web_link(std::string_view text);

// The host parser of the URL Standard for http and https URLs: a domain (to ASCII, lower-cased), an
// IPv4 address in dotted decimal or a bracketed IPv6 address; none when it does not parse.
std::optional<std::string> parse_web_host(std::string_view input);
