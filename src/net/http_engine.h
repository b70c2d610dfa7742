#pragma once

// Inside the HTTP client: one thread drives every transfer through a curl multi handle, whose
// connection cache pools the connections. Coroutines talk to it through a channel per transfer.

#include "net/http.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/url/url.hpp>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Events waiting in a transfer's channel before the transfer pauses; keeps memory bounded when the
// reader is slower than the network.
constexpr std::size_t channel_capacity = 16;

using EventChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Event)>;

struct Head {
    unsigned status = 0;
    std::vector<HttpHeader> headers;
    std::string url;
};

struct Transfer {
    Transfer(boost::asio::any_io_executor executor, HttpRequest request);
    ~Transfer();

    HttpRequest request;
    EventChannel channel;
    // Events sent and not yet received; touched by both sides.
    std::atomic<std::size_t> queued { 0 };
    // Set by the engine when it paused the transfer because the channel was full.
    std::atomic<bool> paused { false };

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
};

class Engine : public std::enable_shared_from_this<Engine> {
public:
    static Result<std::shared_ptr<Engine>> create(HttpClientOptions options);
    ~Engine();

    // Queues `transfer` for sending.
    void start(std::shared_ptr<Transfer> transfer);
    // Ends `transfer` if it still runs; nothing more is sent to its channel.
    void cancel(std::shared_ptr<Transfer> transfer);
    // Called by the reader after each event it took from the channel.
    void received(std::shared_ptr<Transfer> const& transfer);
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
