#pragma once

// Inside the HTTP client: one thread drives every transfer through a curl multi handle, whose
// connection cache pools the connections. Coroutines take each transfer's events from a queue of its own.

#include "net/http.h"

#include "util/wake_up.h"

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace http_detail {

template<auto free_fn>
struct Free {
    template<typename T>
    void operator()(T* p) const { free_fn(p); }
};
using CurlEasy = std::unique_ptr<CURL, Free<curl_easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, Free<curl_multi_cleanup>>;

struct Event {
    enum class Kind { head, chunk, done };
    Kind kind = Kind::done;
    std::string data; // a chunk, or the failure text of `done`
    bool failed = false;
};

// Events a reader may fall behind before the transfer pauses; keeps memory bounded when the reader is
// slower than the network.
constexpr std::size_t queue_capacity = 16;

// Hands a transfer's events from the engine's thread to its one reader. An event leaves the queue
// only when the reader takes it, so a reader that stops waiting (a time-out, a lost race) loses
// nothing: its next take finds what arrived meanwhile.
class EventQueue {
public:
    // Engine: adds `event` and wakes the reader; false once the reader has closed the queue.
    bool push(Event event);
    // Engine: whether the reader is `queue_capacity` - 1 events behind (room stays for the end); if so
    // the transfer pauses, and the reader's next take asks for it to go on.
    bool pause_if_behind();
    // Reader: nothing more will be taken; later pushes are refused.
    void close();

    struct Taken {
        Event event;
        bool resume = false; // the transfer was paused and should go on
    };
    // Reader: waits for the next event; none when the wait was cancelled or the queue closed. A
    // cancelled wait takes nothing.
    boost::asio::awaitable<std::optional<Taken>> take();

private:
    std::mutex m_mutex;
    std::deque<Event> m_events;
    bool m_closed = false;
    bool m_paused = false;
    WakeUp m_wake;
};

struct Head {
    unsigned status = 0;
    std::vector<HttpHeader> headers;
    std::string url;
};

struct Transfer {
    explicit Transfer(HttpRequest request);
    ~Transfer();

    HttpRequest request;
    EventQueue events;

    // Written by the engine before it sends the head event; read by the response after receiving it.
    Head head;

    // The engine's own state, touched only on its thread.
    CurlEasy easy;
    curl_slist* header_list = nullptr;
    char error_text[CURL_ERROR_SIZE] {};
    std::string method;
    std::string url;
    boost::urls::url origin;
    bool send_body = true;
    bool send_authorization = true;
    int redirects = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    unsigned status = 0;
    std::vector<HttpHeader> received_headers;
    bool redirecting = false;
    bool head_sent = false;
    bool finished = false;
    // The engine paused the transfer because its reader fell behind.
    bool paused = false;
};

class Engine : public std::enable_shared_from_this<Engine> {
public:
    static Result<std::shared_ptr<Engine>> create(HttpClientOptions options);
    ~Engine();

    // Queues `transfer` for sending.
    void start(std::shared_ptr<Transfer> transfer);
    // Ends `transfer` if it still runs; nothing more reaches its queue.
    void cancel(std::shared_ptr<Transfer> transfer);
    // Lets a transfer that its reader caught up with go on.
    void resume(std::shared_ptr<Transfer> transfer);
    // Ends every transfer and the thread.
    void stop();

    explicit Engine(HttpClientOptions options);

private:
    enum class Command { start, cancel, resume };

    void post(Command command, std::shared_ptr<Transfer> transfer);
    void run();
    void begin(std::shared_ptr<Transfer> const& transfer);
    bool configure(Transfer& transfer);
    void finish(CURL* easy, CURLcode result);
    void follow_redirect(std::shared_ptr<Transfer> const& transfer);
    void fail(std::shared_ptr<Transfer> const& transfer, std::string text);
    void detach(Transfer& transfer);
    void send_event(Transfer& transfer, Event event);

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept;
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept;

    HttpClientOptions m_options;
    CurlMulti m_multi;
    std::thread m_thread;

    std::mutex m_mutex;
    std::vector<std::pair<Command, std::shared_ptr<Transfer>>> m_commands;
    bool m_stopping = false;

    // Engine thread only.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> m_active;
};

}
