#pragma once

// The media scheme's work: a page's request for a picture, a display image or a GIF is answered from
// the encrypted media cache, or fetched from the service with this computer's session, cached and
// answered. The session token never reaches the page.

#include "net/http.h"
#include "net/vorn.h"

#include <boost/asio/awaitable.hpp>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LocalStore;

namespace limits {
// The time-out of a media fetch, head and body together.
constexpr std::chrono::milliseconds media_fetch_timeout { 120'000 };
// The largest media body that is served.
constexpr std::size_t media_body_bytes = 20 * 1024 * 1024;
}

// The statuses the scheme answers of its own.
namespace media_status {
constexpr unsigned ok = 200;
constexpr unsigned not_found = 404;     // not a media path
constexpr unsigned bad_gateway = 502;   // the service answered a status that is no HTTP status
constexpr unsigned no_answer = 504;     // refused path, no session, no answer, or a body too big
}

// One answer of the media scheme: a status, the headers in their order and the body.
struct MediaAnswer {
    unsigned status = media_status::ok;
    std::vector<HttpHeader> headers;
    std::string body;

    // The content type of a picture answer; empty for a status answer.
    std::string_view content_type() const;
};

// A picture: 200 with its content type, a one-year immutable cache life, any origin, no sniffing.
MediaAnswer media_response(std::string content_type, std::string body);
// An empty answer with `status`, readable by any origin.
MediaAnswer status_response(unsigned status);

// The limits of one media request; tests pass shorter ones.
struct MediaLimits {
    std::chrono::milliseconds fetch = limits::media_fetch_timeout;
};

// Answers the media request for `request_path` (the scheme URL's path: "/" and the whole service
// path percent-encoded as one component) from `store`'s media cache or the service.
boost::asio::awaitable<MediaAnswer> serve_media(std::shared_ptr<ApiClient> client, std::shared_ptr<LocalStore> store,
    std::string request_path, MediaLimits limits = {});

// Answers a media request once.
using MediaResponder = std::function<void(MediaAnswer)>;

// Starts `serve_media` for `request_path` on the run time and returns at once; `respond` receives
// the answer on a worker thread. No handle to the work is kept.
void media_scheme_handler(boost::asio::io_context::executor_type executor, std::shared_ptr<ApiClient> client,
    std::shared_ptr<LocalStore> store, std::string request_path, MediaResponder respond, MediaLimits limits = {});

// The media path (the text after "/api/messenger") of a scheme URL path, or none when it is not
// "/" and an encoded service path of a picture, a display image or a GIF that decodes to UTF-8.
std::optional<std::string> media_path_of(std::string_view request_path);
