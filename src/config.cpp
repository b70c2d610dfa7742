#include "config.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cstdlib>

namespace config {

std::string_view service_origin()
{
#ifndef VORN_RELEASE_BUILD
    // Development builds can be pointed at a development service on another port (tests run their
    // own); a release build knows only its built-in origin.
    if (char const* origin = std::getenv("VORN_DEV_SERVICE_ORIGIN"); origin && *origin)
        return origin;
#endif
    return VORN_SERVICE_ORIGIN;
}

std::expected<std::string, std::string> parse_service_origin(std::string_view origin)
{
    auto parsed = boost::urls::parse_absolute_uri(origin);
    if (!parsed)
        return std::unexpected(parsed.error().message());
    boost::urls::url url = *parsed;
    url.normalize();
    if (url.scheme() != "https")
        return std::unexpected("the origin must use https");
    if (!url.has_authority() || url.host().empty())
        return std::unexpected("the origin has no host");
    if (url.has_userinfo())
        return std::unexpected("the origin may not carry a user");
    if (!url.path().empty() && url.path() != "/")
        return std::unexpected("the origin may not have a path");
    if (url.has_query() || url.has_fragment())
        return std::unexpected("the origin may not have a query or fragment");
    return "https://" + std::string(url.encoded_host_and_port()) + "/";
}

std::string updater_key(std::string_view configured)
{
#ifndef VORN_RELEASE_BUILD
    // Tests sign their releases with a key they make; a release build trusts only its built-in key.
    if (char const* key = std::getenv("VORN_DEV_UPDATER_KEY"); key && *key)
        return key;
#endif
    std::string_view built_in = builtin_updater_key();
    return std::string(built_in.empty() ? configured : built_in);
}

std::expected<std::string, std::string> update_endpoint(std::string_view base_url_text)
{
    std::string_view origin = base_url_text;
#ifndef VORN_RELEASE_BUILD
    if (char const* given = std::getenv("VORN_DEV_UPDATE_ORIGIN"); given && *given)
        origin = given;
#endif
    auto parsed = boost::urls::parse_absolute_uri(origin);
    if (!parsed)
        return std::unexpected(parsed.error().message());
    boost::urls::url url = *parsed;
    url.set_encoded_path("/download/messenger/latest.json");
    url.remove_query();
    url.remove_fragment();
    return std::string(url.buffer());
}

} // namespace config
