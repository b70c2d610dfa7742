#pragma once

// The service's event stream: while this computer is signed in, "/api/events" is kept open and its
// records reach every window as `messenger-signal`.

#include "contract/event_table.h"
#include "net/backoff.h"
#include "net/vorn.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace limits {
// A connection that brings nothing for this long (its answer head included) is given up.
inline constexpr std::chrono::steady_clock::duration stream_silence = std::chrono::seconds(60);
}

// The stream's time rules; tests pass shorter ones.
struct StreamLimits {
    std::chrono::steady_clock::duration silence = limits::stream_silence;
    RetryBackoff::Schedule retry = {};
};

// Follows the event stream for as long as the process runs: connects whenever `signed_in` is true,
// emits the MessengerSignal of each record (connected for a greeting, event for a service event),
// ends the session on a "session" record or on a 401 to the token still held, and connects again after
// failures with the growing delay of `RetryBackoff`. Ends only when the client's watch goes away.
boost::asio::awaitable<void> event_stream_task(std::shared_ptr<ApiClient> client, TypedEvents events, StreamLimits limits = {});
