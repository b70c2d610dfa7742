#pragma once

#include "error.h"

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <string>
#include <string_view>

namespace limits {
// The longest path, query included, that a page may name.
constexpr std::size_t messenger_path = 2000;
}

// The URL below "/api/messenger" of the service for a page's `path` ("/" and the resource, optionally
// "?" and a query), or `refused` "path" for any path that could leave the messenger API.
Result<std::string> messenger_url(boost::urls::url_view base_url, std::string_view path);

// The URL of the absolute `path` at the service's origin (the base's own path is replaced).
std::string service_url(boost::urls::url_view base_url, std::string_view path);
