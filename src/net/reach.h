#pragma once

// Whether the service answers at all, before the user is sent to its pages.

#include "error.h"
#include "net/vorn.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace limits {
// How long the service has to answer the check; a service that answers takes far less.
constexpr std::chrono::milliseconds service_check { 5'000 };
}

// The command `check_service`: asks the service's origin for its front page and succeeds on any answer
// at all, whatever its status; fails with `network` and the HTTP client's text when nothing answers
// (no server on the port, a name that does not resolve, a certificate not trusted, no answer in time).
boost::asio::awaitable<Result<void>> check_service(ApiClient& client, std::chrono::milliseconds limit = limits::service_check);
