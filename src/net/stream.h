#pragma once

// The service's event stream: while this computer is signed in, "/api/events" is kept open and its
// records reach every window as `messenger-signal`.

#include "events.h"
#include "net/backoff.h"
#include "net/vorn.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace limits {
// A connection that brings nothing for this long (its answer head included) is given up.
inline constexpr std::chrono::steady_clock::duration stream_silence = std::chrono::seconds(60);
}

// The name of the event that carries the stream's signals to the pages.
inline constexpr std::string_view messenger_signal_event = "messenger-signal";

// The stream's time rules; tests pass shorter ones.
struct StreamLimits {
    std::chrono::steady_clock::duration silence = limits::stream_silence;
    RetryBackoff::Schedule retry = {};
};

// Follows the event stream for as long as the process runs: connects whenever `signed_in` is true,
// emits {"type":"connected"} for a greeting and {"type":"event","event":…} for each service event,
// ends the session on a "session" record or on a 401 to the token still held, and connects again after
// failures with the growing delay of `RetryBackoff`. Ends only when the client's watch goes away.
boost::asio::awaitable<void> event_stream_task(std::shared_ptr<ApiClient> client, EventSink sink, StreamLimits limits = {});
