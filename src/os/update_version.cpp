/*
 * Parses semantic versions into ReleaseVersion and compares them. parse_release_version first
 * splits off the build metadata at the first '+', then the pre-release at the first '-' before it,
 * and reads what is left as exactly three dot-separated numbers.
 */
#include "os/update_version.h"

#include <algorithm>
#include <charconv>

namespace {

bool is_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<unsigned long long> parse_number(std::string_view text)
{
    // Numbers carry no leading zero, except "0" itself.
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// An empty part, as in "a..b" or after a trailing dot, fails. With numeric_rule, which the
// pre-release uses, an all-digit part such as "07" is refused, while build parts may keep leading
// zeros.
std::optional<std::vector<std::string>> split_identifiers(std::string_view text, bool numeric_rule)
{
    std::vector<std::string> parts;
    while (true) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        if (!is_identifier(part))
            return std::nullopt;
        if (numeric_rule && is_digits(part) && part.size() > 1 && part[0] == '0')
            return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

} // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text)
{
    ReleaseVersion version;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = split_identifiers(text.substr(plus + 1), false);
        if (!build)
            return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre_release = split_identifiers(text.substr(dash + 1), true);
        if (!pre_release)
            return std::nullopt;
        version.pre_release = std::move(*pre_release);
        text = text.substr(0, dash);
    }
    unsigned long long* fields[] = { &version.major, &version.minor, &version.patch };
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::nullopt;
        auto number = parse_number(text.substr(0, dot));
        if (!number)
            return std::nullopt;
        *fields[i] = *number;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

// Uses field-wise ==, so build metadata counts: "1.0.0+a" and "1.0.0+b" differ.
bool version_differs(ReleaseVersion const& running, ReleaseVersion const& offered)
{
    return !(running == offered);
}
