/*
 * Runs every HTTP transfer on one engine thread through a curl multi handle, and hands each
 * transfer's results to its reader as events on that transfer's EventQueue. Callers post start,
 * cancel and resume commands under the engine mutex and wake the multi handle. run drains these
 * commands, drives curl and turns finished handles into done events. configure builds each curl
 * request from the Transfer's current method, URL and flags. on_header and on_body, called by curl
 * on the engine thread, emit the head event and body chunks, and pause when the reader falls
 * behind. Redirects are followed by hand: follow_redirect checks the target, adjusts method, body
 * and authorization, then reconfigures the same easy handle.
 */
#include "net/http_engine.h"

#include "util/verify.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace http_detail {

namespace {

// Compares byte by byte after std::tolower of each, so lengths must match: "Content-Type" equals
// "content-type", but "Accept " does not equal "Accept".
bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Only names are compared, case aside; the first match ends the search and values are ignored.
bool has_header(std::vector<HttpHeader> const& headers, std::string_view name)
{
    return std::ranges::any_of(headers, [&](HttpHeader const& header) { return equal_ignoring_case(header.name, name); });
}

// A header line must not smuggle a second header or end the head early.
bool is_safe_header_text(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Wipes each line's bytes with OPENSSL_cleanse before freeing, since the list may hold the
// Authorization line. Resetting the pointer makes a second call, as from the destructor after
// detach, free nothing more.
void free_header_list(curl_slist*& list)
{
    for (auto* item = list; item; item = item->next) {
        if (item->data)
            OPENSSL_cleanse(item->data, std::strlen(item->data));
    }
    curl_slist_free_all(list);
    list = nullptr;
}

// Strips only spaces and tabs at the front, but also CR and LF at the back, because curl hands
// header lines with their line break: " text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<boost::urls::url> parse_origin(std::string_view text)
{
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_authority())
        return std::nullopt;
    boost::urls::url origin;
    auto scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https)
        return std::nullopt;
    origin.set_scheme_id(scheme);
    std::string host { parsed->encoded_host() };
    std::ranges::transform(host, host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    origin.set_encoded_host(host);
    std::uint16_t port = parsed->port_number();
    if (!parsed->has_port() || parsed->port().empty())
        port = scheme == boost::urls::scheme::https ? 443 : 80;
    origin.set_port_number(port);
    return origin;
}

// Only these statuses are followed, and only when a Location header came with them (see
// on_header); any other 3xx reaches the caller as the final answer.
bool is_followed_redirect(unsigned status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}

// Runs on the engine thread: the event goes in under the mutex, and the reader is woken only after
// the lock is released. A closed queue refuses the event, which is how on_body learns that the
// reader has gone.
bool EventQueue::push(Event event)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_events.push_back(std::move(event));
    }
    m_wake.notify();
    return true;
}

// With a capacity of 16 this pauses once 15 events wait. The flag stays set until the next take
// that removes an event, which hands it to the reader as the request to resume.
bool EventQueue::pause_if_behind()
{
    std::lock_guard lock(m_mutex);
    if (m_events.size() < queue_capacity - 1)
        return false;
    m_paused = true;
    return true;
}

// Sets the flag under the lock, then wakes a reader parked in take so it sees the closure. Events
// already queued can still be taken afterwards.
void EventQueue::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify();
}

// Loops until it takes the front event, finds the queue closed and empty, or sees the wait
// cancelled. No lock is held while waiting, so every resumption checks the queue again under the
// mutex.
boost::asio::awaitable<std::optional<EventQueue::Taken>> EventQueue::take()
{
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    auto state = co_await asio::this_coro::cancellation_state;
    std::optional<Taken> taken;
    for (;;) {
        // Checked before waiting as well as after, so an already cancelled wait returns none
        // without touching the queue.
        if (state.cancelled() != asio::cancellation_type::none)
            break;
        bool ready = false;
        {
            std::lock_guard lock(m_mutex);
            ready = !m_events.empty() || m_closed;
        }
        // An event is taken only in a step that was resumed through the executor and finds the wait
        // not cancelled: that step also hands the event to whoever awaits this one, so a race the
        // reader lost meanwhile (a time-out beside it) leaves the event here instead of dropping it.
        if (ready)
            co_await asio::post(executor, asio::use_awaitable);
        else if (!co_await m_wake.wait())
            break;
        if (state.cancelled() != asio::cancellation_type::none)
            break;
        std::lock_guard lock(m_mutex);
        if (!m_events.empty()) {
            // Exchanging the paused flag clears it, so only the first take after a pause carries
            // resume = true.
            taken = Taken { std::move(m_events.front()), std::exchange(m_paused, false) };
            m_events.pop_front();
            break;
        }
        // Reached only with the queue empty: a closed queue ends the wait with none. Otherwise the
        // wake-up found nothing to take and the loop waits again.
        if (m_closed)
            break;
    }
    co_return taken;
}

// Method and URL are copied out because redirects rewrite them, while request keeps the caller's
// originals for headers, body and authorization. The deadline is fixed here, so every redirect hop
// shares one time budget.
Transfer::Transfer(HttpRequest request_)
    : request(std::move(request_))
{
    method = request.method;
    url = request.url;
    if (request.timeout)
        deadline = std::chrono::steady_clock::now() + *request.timeout;
}

// Wipes and frees any header list still held by a transfer that detach never reached.
Transfer::~Transfer()
{
    free_header_list(header_list);
}

Engine::Engine(HttpClientOptions options)
    : m_options(std::move(options))
{
}

// curl_global_init runs once per process through the function-local static, and its result is
// returned on every later create. A CURLMOPT_MAX_HOST_CONNECTIONS of 0 sets no per-host limit. The
// thread starts last, once the multi handle exists.
Result<std::shared_ptr<Engine>> Engine::create(HttpClientOptions options)
{
    static CURLcode const global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK)
        return std::unexpected(AppError::network_error(std::string("an HTTP client: ") + curl_easy_strerror(global)));
    auto engine = std::make_shared<Engine>(std::move(options));
    engine->m_multi.reset(curl_multi_init());
    if (!engine->m_multi)
        return std::unexpected(AppError::network_error("an HTTP client: the transfer engine could not be made"));
    curl_multi_setopt(engine->m_multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
    engine->m_thread = std::thread([raw = engine.get()] { raw->run(); });
    return engine;
}

Engine::~Engine()
{
    stop();
}

// Can be called more than once and from the engine thread itself: once stopping is set and the
// thread has been joined, it returns at once, and the thread never joins itself. The wake-up
// breaks curl_multi_poll, so run sees m_stopping without waiting out its 1000 ms poll.
void Engine::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
    }
    if (m_multi)
        curl_multi_wakeup(m_multi.get());
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

// After stop, commands are dropped instead of queued. A start still gets a failed done event, so
// its reader is not left waiting; cancel and resume need nothing. The wake-up, outside the lock,
// breaks the engine's poll so the command runs at once.
void Engine::post(Command command, std::shared_ptr<Transfer> transfer)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            if (command == Command::start)
                send_event(*transfer, Event { Event::Kind::done, "the HTTP client was closed", true });
            return;
        }
        m_commands.emplace_back(command, std::move(transfer));
    }
    curl_multi_wakeup(m_multi.get());
}

void Engine::start(std::shared_ptr<Transfer> transfer)
{
    post(Command::start, std::move(transfer));
}

void Engine::cancel(std::shared_ptr<Transfer> transfer)
{
    post(Command::cancel, std::move(transfer));
}

void Engine::resume(std::shared_ptr<Transfer> transfer)
{
    post(Command::resume, std::move(transfer));
}

// Each round swaps out the pending commands under the lock, applies them, lets curl make progress,
// collects finished handles, then waits up to 1000 ms for socket activity or a wake-up. Commands
// are applied before curl_multi_perform, so a cancel detaches its handle before curl writes more
// into it.
void Engine::run()
{
    for (;;) {
        std::vector<std::pair<Command, std::shared_ptr<Transfer>>> commands;
        bool stopping;
        {
            std::lock_guard lock(m_mutex);
            commands.swap(m_commands);
            stopping = m_stopping;
        }
        if (stopping)
            break;
        for (auto& [command, transfer] : commands) {
            switch (command) {
            case Command::start:
                begin(transfer);
                break;
            case Command::cancel:
                // A finished transfer has already sent its done event and lost its handle, so a
                // late cancel changes nothing.
                if (!transfer->finished) {
                    detach(*transfer);
                    transfer->events.close();
                }
                break;
            case Command::resume:
                // Resuming may hand buffered data to the body callback at once, which may pause again.
                if (!transfer->finished && std::exchange(transfer->paused, false))
                    curl_easy_pause(transfer->easy.get(), CURLPAUSE_CONT);
                break;
            }
        }
        int running = 0;
        curl_multi_perform(m_multi.get(), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE)
                finish(message->easy_handle, message->data.result);
        }
        curl_multi_poll(m_multi.get(), nullptr, 0, 1000, nullptr);
    }

    // After the loop, each transfer still running and each start that arrived too late ends with a
    // failed done event, so no reader waits forever. m_active is moved out first because detach
    // erases from it.
    auto active = std::move(m_active);
    for (auto& [easy, transfer] : active) {
        detach(*transfer);
        send_event(*transfer, Event { Event::Kind::done, "the HTTP client was closed", true });
    }
    std::lock_guard lock(m_mutex);
    for (auto& [command, transfer] : m_commands) {
        if (command == Command::start)
            send_event(*transfer, Event { Event::Kind::done, "the HTTP client was closed", true });
    }
    m_commands.clear();
}

// URLs that parse_origin refuses fail before any curl handle exists. A configure failure reports
// the text it wrote into error_text, if any. Only a configured handle enters m_active, keyed by
// its CURL pointer, which is how finish finds the Transfer again.
void Engine::begin(std::shared_ptr<Transfer> const& transfer)
{
    auto origin = parse_origin(transfer->url);
    if (!origin) {
        transfer->finished = true;
        send_event(*transfer, Event { Event::Kind::done, "the URL is not an http or https URL: " + transfer->url, true });
        return;
    }
    transfer->origin = std::move(*origin);
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy || !configure(*transfer)) {
        transfer->finished = true;
        send_event(*transfer, Event { Event::Kind::done, transfer->error_text[0] ? transfer->error_text : "the request could not be built", true });
        return;
    }
    m_active.emplace(transfer->easy.get(), transfer);
    curl_multi_add_handle(m_multi.get(), transfer->easy.get());
}

// Rebuilds the whole request from the transfer's current state, so it serves both the first send
// and each redirect after curl_easy_reset. The remaining time becomes curl's total timeout: with a
// 30 s timeout and 12 s already spent, the next hop gets 18000 ms. Without a deadline, 0 leaves
// curl without a total limit.
bool Engine::configure(Transfer& transfer)
{
    CURL* easy = transfer.easy.get();
    HttpRequest const& request = transfer.request;
    transfer.error_text[0] = '\0';
    transfer.status = 0;
    transfer.received_headers.clear();
    transfer.redirecting = false;

    long timeout_ms = 0;
    if (transfer.deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*transfer.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::snprintf(transfer.error_text, sizeof transfer.error_text, "the request timed out");
            return false;
        }
        timeout_ms = static_cast<long>(left.count());
    }

    free_header_list(transfer.header_list);
    auto add_header = [&](std::string const& line) {
        transfer.header_list = curl_slist_append(transfer.header_list, line.c_str());
    };
    for (auto const& header : request.headers) {
        if (!is_safe_header_text(header.name) || !is_safe_header_text(header.value) || header.name.empty()) {
            std::snprintf(transfer.error_text, sizeof transfer.error_text, "a request header holds a line break");
            return false;
        }
        // Once a redirect has dropped the body, the caller's Content-Type is dropped with it.
        if (!transfer.send_body && equal_ignoring_case(header.name, "content-type"))
            continue;
        add_header(header.name + ": " + header.value);
    }
    if (!has_header(request.headers, "accept"))
        add_header("Accept: */*");
    // No "Expect: 100-continue" round trip before a body.
    add_header("Expect:");
    // posts_fields also covers POST, PUT and PATCH without a body, so they too get the empty
    // Content-Type header below.
    bool with_body = transfer.send_body && request.body;
    bool posts_fields = with_body || transfer.method == "POST" || transfer.method == "PUT" || transfer.method == "PATCH";
    // Without this curl would label every body, even an empty one, as a form.
    if (posts_fields && !(transfer.send_body && has_header(request.headers, "content-type")))
        add_header("Content-Type:");
    // The line is wiped once curl_slist_append has copied it, so the token is left only in the
    // list, which free_header_list wipes in turn.
    if (transfer.send_authorization && !request.authorization.empty()) {
        if (!is_safe_header_text(request.authorization.reveal())) {
            std::snprintf(transfer.error_text, sizeof transfer.error_text, "the authorization holds a line break");
            return false;
        }
        std::string line = "Authorization: ";
        line += request.authorization.reveal();
        add_header(line);
        OPENSSL_cleanse(line.data(), line.size());
    }

    curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(http_user_agent).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.header_list);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    // curl never follows redirects itself; on_header and follow_redirect handle them, so each hop
    // is checked.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(m_options.idle_connection.count()));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the roots given here are trusted, never the system's store.
    std::string_view roots = m_options.root_certificates ? std::string_view { *m_options.root_certificates } : builtin_root_certificates();
    // CURL_BLOB_COPY makes curl keep its own copy of the roots, so the view need not outlive this
    // call.
    curl_blob blob { const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY };
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    // The same Transfer pointer goes to both callbacks and to CURLOPT_PRIVATE; m_active's
    // shared_ptr keeps the Transfer alive while its handle is in the multi handle.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);

    // HEAD asks for no body. A body is passed to curl by pointer into request.body, which the
    // Transfer keeps for the handle's whole life.
    if (transfer.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (with_body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    } else if (transfer.method == "POST" || transfer.method == "PUT" || transfer.method == "PATCH") {
        // An empty body still says so, as servers expect a length with these methods.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // The method is sent as given, even GET or POST, after the options above chose how a body is
    // handled.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, transfer.method.c_str());
    return true;
}

// Called by curl once per header line, status lines included, for every response on the way:
// interim, redirect and final. A status line resets what was collected. The blank line ending a
// head decides: 1xx is skipped, a followable redirect with Location is marked for follow_redirect,
// and anything else becomes the head event. Returning the full length tells curl to go on.
std::size_t Engine::on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line { data, size * count };
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a 1xx, or the first one).
        transfer.received_headers.clear();
        transfer.status = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = line.substr(space + 1, 3);
            // Takes the three characters after the first space, so "HTTP/1.1 204 No Content" gives
            // 204; an unparsable code leaves status at 0.
            std::from_chars(code.data(), code.data() + code.size(), transfer.status);
        }
        return line.size();
    }
    if (trim(line).empty()) {
        // A status of 0 from an unparsable status line is skipped here like an interim answer.
        if (transfer.status < 200)
            return line.size();
        if (is_followed_redirect(transfer.status) && has_header(transfer.received_headers, "location")) {
            transfer.redirecting = true;
            return line.size();
        }
        char* effective = nullptr;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
        transfer.head = Head { transfer.status, transfer.received_headers, effective ? effective : transfer.url };
        transfer.head_sent = true;
        transfer.events.push(Event { Event::Kind::head, {}, false });
        return line.size();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return line.size();
    // Lines without a colon are dropped. Names and values are trimmed, so "Location:  /next\r\n"
    // gives ("Location", "/next").
    transfer.received_headers.push_back({ std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))) });
    return line.size();
}

// Body bytes that arrive before the head event, or during a followed redirect, are accepted and
// discarded. When the reader is behind, CURL_WRITEFUNC_PAUSE makes curl keep this same chunk and
// deliver it again after a resume; paused tells the run loop to unpause. Returning 0 makes curl
// end the transfer with a write error.
std::size_t Engine::on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // The body of a redirect we follow is not the caller's.
    if (transfer.redirecting || !transfer.head_sent || length == 0)
        return length;
    if (transfer.events.pause_if_behind()) {
        transfer.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Refused only once the reader has gone: ending the transfer is all that is left.
    if (!transfer.events.push(Event { Event::Kind::chunk, std::string(data, length), false }))
        return 0;
    return length;
}

void Engine::send_event(Transfer& transfer, Event event)
{
    transfer.events.push(std::move(event));
}

// Removes the handle from curl and from m_active, then marks the transfer finished. A repeated
// call only frees an already empty list.
void Engine::detach(Transfer& transfer)
{
    if (transfer.easy) {
        curl_multi_remove_handle(m_multi.get(), transfer.easy.get());
        m_active.erase(transfer.easy.get());
        transfer.easy.reset();
    }
    free_header_list(transfer.header_list);
    transfer.finished = true;
}

void Engine::fail(std::shared_ptr<Transfer> const& transfer, std::string text)
{
    detach(*transfer);
    send_event(*transfer, Event { Event::Kind::done, std::move(text), true });
}

// Handles unknown to m_active, already detached, are ignored. A curl failure prefers the detailed
// text that curl wrote into error_text. If on_header never sent a head, one is built here from
// whatever status and headers arrived, so a successful done always follows a head event.
void Engine::finish(CURL* easy, CURLcode result)
{
    auto found = m_active.find(easy);
    if (found == m_active.end())
        return;
    auto transfer = found->second;
    if (result != CURLE_OK) {
        std::string text = transfer->error_text[0] ? transfer->error_text : curl_easy_strerror(result);
        fail(transfer, std::move(text));
        return;
    }
    if (transfer->redirecting) {
        follow_redirect(transfer);
        return;
    }
    if (!transfer->head_sent) {
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        transfer->head = Head { transfer->status, transfer->received_headers, effective ? effective : transfer->url };
        transfer->head_sent = true;
        send_event(*transfer, Event { Event::Kind::head, {}, false });
    }
    detach(*transfer);
    send_event(*transfer, Event { Event::Kind::done, {}, false });
}

// The checks run in order: Location present, redirect count, target scheme, https downgrade. With
// max_redirects at 10, the eleventh redirect fails. A 303 turns any method but HEAD into GET,
// while 301 and 302 only change POST; either way the body is dropped for every later hop.
void Engine::follow_redirect(std::shared_ptr<Transfer> const& transfer)
{
    char* location = nullptr;
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_REDIRECT_URL, &location);
    if (!location) {
        fail(transfer, "the redirect has no usable location");
        return;
    }
    std::string next = location;
    if (++transfer->redirects > limits::max_redirects) {
        fail(transfer, std::string(http_texts::too_many_redirects));
        return;
    }
    auto next_origin = parse_origin(next);
    if (!next_origin) {
        fail(transfer, "refused a redirect to " + next);
        return;
    }
    auto current_origin = parse_origin(transfer->url);
    // current_origin comes from the URL of the hop just answered, so any https hop redirecting to
    // http fails, even when the first URL was http.
    if (current_origin && current_origin->scheme_id() == boost::urls::scheme::https && next_origin->scheme_id() != boost::urls::scheme::https) {
        fail(transfer, std::string(http_texts::insecure_redirect));
        return;
    }
    // The session token is meant for the service alone: once a redirect leaves its origin, it stays off.
    if (next_origin->buffer() != transfer->origin.buffer())
        transfer->send_authorization = false;
    unsigned status = transfer->status;
    if ((status == 303 && transfer->method != "HEAD") || ((status == 301 || status == 302) && transfer->method == "POST")) {
        transfer->method = "GET";
        transfer->send_body = false;
    }
    transfer->url = std::move(next);

    // The handle leaves the multi handle before curl_easy_reset and is added back after configure,
    // so curl starts it as a new transfer.
    curl_multi_remove_handle(m_multi.get(), transfer->easy.get());
    curl_easy_reset(transfer->easy.get());
    // The handle is already out of the multi handle here, so the rest of detach's clean-up is done
    // by hand.
    if (!configure(*transfer)) {
        m_active.erase(transfer->easy.get());
        transfer->easy.reset();
        free_header_list(transfer->header_list);
        transfer->finished = true;
        send_event(*transfer, Event { Event::Kind::done, transfer->error_text, true });
        return;
    }
    curl_multi_add_handle(m_multi.get(), transfer->easy.get());
}

}
