#pragma once

// What the service-call, sign-in and event-stream tests share: the development service as a real
// process on loopback, a small synchronous HTTPS client for driving it, a recorder of emitted events
// and a handle that runs a long-lived task and stops it at the end.

#include "contract/event_table.h"
#include "util/runtime.h"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// One answer of the synchronous test client.
struct FetchAnswer {
    long status = 0;             // 0 when the request failed
    std::string error;           // the failure, when it failed
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

struct FetchRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::optional<std::string> body;
    std::optional<std::string> ca_pem; // trusted root for https
    std::chrono::milliseconds timeout { 15'000 };
};

// Sends one request with libcurl and waits for the whole answer; never follows redirects.
FetchAnswer fetch(FetchRequest const& request);

// The development service, started as `node src/main.ts --port 0` in devservice/ and stopped (and
// killed if need be) with this object; it also dies with the test program.
class DevService {
public:
    explicit DevService(std::vector<std::string> extra_args = {});
    ~DevService();
    DevService(DevService const&) = delete;
    DevService& operator=(DevService const&) = delete;

    std::string const& origin() const { return m_origin; } // "https://localhost:<port>"
    std::string base_url() const { return m_origin + "/"; }
    std::uint16_t port() const { return m_port; }
    std::string const& ca_pem() const { return m_ca_pem; }

    // A request to the control endpoint (path below "/_control"); fails the test when it is refused.
    nlohmann::json control(std::string const& method, std::string const& path, nlohmann::json body = nullptr) const;
    // A fresh session token of a seeded account.
    std::string token_for(std::string const& user = "ann") const;
    // Back to the seeded world: sessions, streams, faults and plans gone.
    void reset() const { control("POST", "/reset"); }
    // Waits until `count` finished requests to `path` arrived (after request number `since`).
    bool wait_requests(std::string const& path, int count, int since = 0, std::string const& method = {}) const;
    // The number of the last request the service logged.
    int last_request() const;
    // Waits until `count` event streams are open.
    bool wait_streams(int count) const;

private:
    pid_t m_pid = -1;
    std::string m_origin;
    std::uint16_t m_port = 0;
    std::string m_control_key;
    std::string m_ca_pem;
};

// One development service for a whole test program, started on first use.
DevService& shared_dev_service();

// Records the events native code emits, for a test to wait on.
class EventLog {
public:
    struct Entry {
        std::string name;
        nlohmann::json payload;
    };
    // Native events as the program emits them (named by an event table of `registrations`), into this log.
    TypedEvents sink(std::vector<EventRegistration> const& registrations = native_event_registrations());
    // Waits (at most `limit`) until `done` holds for the entries so far; answers whether it did.
    bool wait_until(std::function<bool(std::vector<Entry> const&)> done, std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Waits until at least `count` entries named `name` arrived.
    bool wait_for(std::string const& name, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(15));
    std::vector<Entry> entries() const;
    std::vector<nlohmann::json> payloads(std::string const& name) const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// Runs a long-lived task on the run time; the destructor cancels it and waits until it has ended.
class BackgroundTask {
public:
    BackgroundTask(Runtime& runtime, asio::awaitable<void> task);
    ~BackgroundTask();
    BackgroundTask(BackgroundTask const&) = delete;
    BackgroundTask& operator=(BackgroundTask const&) = delete;

private:
    Runtime& m_runtime;
    asio::strand<asio::io_context::executor_type> m_strand;
    asio::cancellation_signal m_signal;
    std::future<void> m_done;
};
