/*
 * Runs the development service as a child node process and talks to it over HTTPS. The constructor
 * forks the service on a free port, reads its origin and control key from its output and loads its
 * CA certificate. control and its helpers then drive the service through fetch, a blocking libcurl
 * request. shared_dev_service keeps one instance for the whole program and stops it at exit.
 * EventLog records events delivered from other threads and lets a test wait for them, and
 * BackgroundTask runs a coroutine on its own strand until it is destroyed, when the task is
 * cancelled and awaited.
 */
#include "service_fixture.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// libcurl write callback that appends each chunk to the string; returning the full size tells
// libcurl every byte was taken, and any other count would abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// libcurl calls this once per header line, and lines without a colon, such as the status line and
// the closing blank line, are skipped. For "Content-Type: application/json\r\n" it stores
// ("Content-Type", "application/json").
size_t collect_header(char* data, size_t size, size_t count, void* out)
{
    auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(out);
    std::string_view line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path devservice_folder()
{
    return fs::path(VORN_SOURCE_DIR) / "devservice";
}

}

// Names are compared case-insensitively and the first match wins; a name of another length never
// matches.
std::optional<std::string> FetchAnswer::header(std::string_view name) const
{
    for (auto const& [key, value] : headers) {
        if (std::ranges::equal(key, name, [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }))
            return value;
    }
    return std::nullopt;
}

// Performs one blocking request. A transport failure leaves status untouched and puts libcurl's
// message in error, while any HTTP status, 4xx and 5xx included, counts as an answer.
FetchAnswer fetch(FetchRequest const& request)
{
    FetchAnswer answer;
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    for (auto const& header : request.headers)
        headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // Ignores any proxy in the environment, so requests to localhost reach the service directly.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &answer.headers);
    if (request.body) {
        // The size is given so the body need not end in a NUL; libcurl reads the data in place,
        // and the caller's request stays alive through the perform call.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
    } else if (request.method == "HEAD") {
        // Without NOBODY, libcurl would wait for a body that a HEAD answer never sends.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }
    curl_blob ca {};
    if (request.ca_pem) {
        ca.data = const_cast<char*>(request.ca_pem->data());
        ca.len = request.ca_pem->size();
        ca.flags = CURL_BLOB_COPY;
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
    }
    auto code = curl_easy_perform(easy);
    if (code == CURLE_OK)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    else
        answer.error = curl_easy_strerror(code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return answer;
}

DevService::DevService(std::vector<std::string> extra_args)
{
    auto folder = devservice_folder();
    auto loader = folder / "node_modules" / "tsx" / "dist" / "loader.mjs";
    if (!fs::exists(loader)) {
        ADD_FAILURE() << "the development service needs its packages: run `npm ci` in " << folder;
        std::abort();
    }
    int out[2];
    if (::pipe(out) != 0)
        std::abort();
    // Port 0 lets the service choose a free port, which is then read from its output.
    std::vector<std::string> args { "node", "--import", loader.string(), (folder / "src" / "main.ts").string(), "--port", "0", "--quiet" };
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // The service must not outlive a test program that crashes or is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl ran, the death signal would never come, so the child
        // quits instead.
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(1);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execvp("node", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);

    // The first two lines name the origin and the control key.
    std::string printed;
    std::regex pattern(R"(listening (https://localhost:(\d+))\ncontrol-key (\S+)\n)");
    std::smatch match;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Output may arrive in pieces, so reading goes on until the pattern matches, the 60 seconds
    // pass, poll times out or fails, or the pipe reaches end of file because the child exited.
    while (!std::regex_search(printed, match, pattern)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready { out[0], POLLIN, 0 };
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[512];
        auto count = ::read(out[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        printed.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(out[0]);
    if (match.empty()) {
        ADD_FAILURE() << "the development service did not start; it printed: " << printed;
        std::abort();
    }
    m_origin = match[1];
    m_port = static_cast<std::uint16_t>(std::stoi(match[2]));
    m_control_key = match[3];
    m_ca_pem = read_file(folder / "certs" / "ca.pem");
}

DevService::~DevService()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // Up to 300 checks 10 ms apart give the service about 3 seconds to stop on SIGTERM before it
    // is killed and reaped.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        ::usleep(10'000);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

// Calls the control API with the key the service printed. A non-2xx answer fails the current test
// without stopping it, and an empty body returns JSON null.
nlohmann::json DevService::control(std::string const& method, std::string const& path, nlohmann::json body) const
{
    FetchRequest request;
    request.method = method;
    request.url = m_origin + "/_control" + path;
    request.headers = { "x-control-key: " + m_control_key };
    if (!body.is_null()) {
        request.headers.push_back("Content-Type: application/json");
        request.body = body.dump();
    }
    request.ca_pem = m_ca_pem;
    request.timeout = std::chrono::seconds(30);
    auto answer = fetch(request);
    EXPECT_TRUE(answer.status >= 200 && answer.status < 300) << method << " " << path << ": " << answer.status << " " << answer.error << " " << answer.body;
    if (answer.body.empty())
        return nullptr;
    return answer.json();
}

std::string DevService::token_for(std::string const& user) const
{
    return control("POST", "/token", { { "user", user } }).value("token", "");
}

// Sends the filter to the service's wait endpoint with a 20-second limit and returns its ok field,
// or false when that field is absent.
bool DevService::wait_requests(std::string const& path, int count, int since, std::string const& method) const
{
    nlohmann::json requests = { { "path", path }, { "count", count }, { "since", since } };
    if (!method.empty())
        requests["method"] = method;
    auto answer = control("POST", "/wait", { { "requests", requests }, { "timeoutMs", 20'000 } });
    return answer.value("ok", false);
}

int DevService::last_request() const
{
    // Returns the service's last field, or 0 when it is absent; tests compare it before and after
    // an action to see that no request was made.
    return control("GET", "/requests?path=/none").value("last", 0);
}

bool DevService::wait_streams(int count) const
{
    auto answer = control("POST", "/wait", { { "streams", { { "count", count } } }, { "timeoutMs", 20'000 } });
    return answer.value("ok", false);
}

DevService& shared_dev_service()
{
    // Left for the process's end: the child is stopped by its death signal when the program exits.
    static DevService* service = new DevService();
    // Function-local statics are destroyed in reverse order of construction, and stopper comes
    // after service, so at exit it deletes the service and its destructor stops the child.
    static struct Stopper {
        ~Stopper() { delete service; }
    } stopper;
    return *service;
}

TypedEvents EventLog::sink(std::vector<EventRegistration> const& registrations)
{
    auto table = std::make_shared<EventNameTable>();
    table->mount(registrations);
    // The callback captures this, so the log must outlive the returned TypedEvents; the third
    // argument is ignored.
    return TypedEvents(std::move(table), [this](std::string name, nlohmann::json payload, std::optional<std::string>) {
        {
            std::lock_guard lock(m_mutex);
            m_entries.push_back({ std::move(name), std::move(payload) });
        }
        // Notified after the lock is released, so woken waiters can take the mutex at once.
        m_changed.notify_all();
    });
}

bool EventLog::wait_until(std::function<bool(std::vector<Entry> const&)> done, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // The predicate runs under the mutex, first right away and then on each notify; false means
    // the limit passed before it became true.
    return m_changed.wait_for(lock, limit, [&] { return done(m_entries); });
}

bool EventLog::wait_for(std::string const& name, std::size_t count, std::chrono::milliseconds limit)
{
    return wait_until([&](auto const& entries) {
        // For example, name "x" with count 2 becomes true once at least two x entries are logged,
        // whatever else came between them.
        return static_cast<std::size_t>(std::ranges::count_if(entries, [&](auto const& entry) { return entry.name == name; })) >= count;
    }, limit);
}

std::vector<EventLog::Entry> EventLog::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

std::vector<nlohmann::json> EventLog::payloads(std::string const& name) const
{
    std::vector<nlohmann::json> out;
    for (auto const& entry : entries()) {
        if (entry.name == name)
            out.push_back(entry.payload);
    }
    return out;
}

BackgroundTask::BackgroundTask(Runtime& runtime, asio::awaitable<void> task)
    : m_runtime(runtime)
    , m_strand(asio::make_strand(runtime.executor()))
{
    // The future completes when the task ends and rethrows anything it threw; the bound
    // cancellation slot lets the destructor stop the task.
    m_done = asio::co_spawn(m_strand, std::move(task), asio::bind_cancellation_slot(m_signal.slot(), asio::use_future));
}

BackgroundTask::~BackgroundTask()
{
    // The signal belongs to the task's strand: it is emitted there.
    asio::post(m_strand, [this] { m_signal.emit(asio::cancellation_type::terminal); });
    // get blocks until the task has ended, so the destructor must not run on the task's own
    // strand, or the posted cancellation could never run.
    try {
        m_done.get();
    } catch (...) {
        // A cancelled task may end by throwing; that is how it stops here.
    }
}
