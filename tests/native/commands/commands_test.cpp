// The application's commands through the shell's dispatcher with the real permission table: argument
// checking, and the immediate commands against a local store in a temporary folder.

#include "commands.h"
#include "contract/contract.h"
#include "desktop_double.h"
#include "platform/memory/idle_memory.h"
#include "platform/memory/notifier_memory.h"
#include "platform/memory/opener_memory.h"
#include "platform/memory/secret_store_memory.h"
#include "shell/context.h"
#include "os/attention.h"
#include "os/lifecycle.h"
#include "storage/outbox.h"
#include "temp_dir.h"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <atomic>
#include <future>
#include <mutex>
#include <limits>
#include <map>

using json = nlohmann::json;

namespace {

// Built once on first use and shared by every test in this file, so each fixture's dispatcher
// checks calls against the same resolved permission table that the application itself is generated
// with.
AppContext const& context()
{
    static AppContext const built = std::move(*generate_context(generated_context_data()));
    return built;
}

// `answered` stays false only when `call` gives up waiting, so a test can tell a reply that never
// came from a refusal; `ok` and `value` are the two arguments the reply was given.
struct Answer {
    bool answered = false;
    bool ok = false;
    json value;
};

// Wires an `AppState` over a local store in a temporary folder to in-memory desktop, opener,
// notifier and idle-clock doubles, and registers every application command into a dispatcher that
// uses the real permission table. Members are built in declaration order, so the constructor body
// can use `dir`, `session` and `key_entry`; they are destroyed in reverse, so `app` and
// `dispatcher` go before `runtime` and `dir` goes last.
class CommandsTest : public ::testing::Test {
protected:
    // An empty `stored_key` builds the key entry with no key, which leaves the store locked
    // (`LockedStoreTest`); `worker_threads` sizes the pool that queued and spawned commands run on
    // (`FourWorkersTest` uses 4).
    explicit CommandsTest(std::string stored_key = std::string(64, '7'), unsigned worker_threads = 1)
        : key_entry(stored_key.empty() ? std::make_shared<MemorySecretStore>() : std::make_shared<MemorySecretStore>(stored_key))
        , runtime(worker_threads)
    {
        // The client points at a local address where nothing is expected to listen, which is what
        // the network-error answers of `check_service` and `sign_in` below depend on; it is given
        // `session` as its secret store.
        auto client = ApiClient::create(boost::urls::url(*boost::urls::parse_absolute_uri("https://localhost:9/")), session);
        // The store's files go under `server` inside the temporary folder, opened with the key
        // entry; with a locked store that folder is never created.
        app = std::make_unique<AppState>(std::move(*client), LocalStore::open(dir.path() / "server", key_entry));
        // The window labels the desktop double reports as open; some tests replace or erase
        // entries to see a command do nothing.
        desktop.windows = { "buddy-list", "chat-x", "dialog-about", "call" };
        register_app_commands(dispatcher, *app, services());
    }

    // What the commands use; window operations of tasks run at once on the task's own thread.
    CommandServices services()
    {
        // The last member runs window work synchronously on whatever thread calls it, so a task's
        // window moves and attention requests are recorded by the time its reply arrives.
        return { runtime, desktop, opener, notifier, idle_clock, [](std::function<void()> work) { work(); } };
    }

    // Calls `command` from the window `label` and waits (a bounded while) for its answer.
    Answer call(std::string const& label, std::string const& command, json args = json::object())
    {
        // The promise is shared with the reply rather than held on this frame, so a reply that
        // arrives after the 20 s wait gave up still has a live promise to set.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        dispatcher.dispatch({ label, true }, command, args, Reply([promise](bool ok, json value) {
            promise->set_value({ true, ok, std::move(value) });
        }));
        // On timeout a default `Answer` comes back, whose `answered` is false; the tests assert on
        // that before reading `ok` or `value`.
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return {};
        return future.get();
    }

    TempDir dir;
    // Secret store handed to the API client when it is created.
    std::shared_ptr<MemorySecretStore> session = std::make_shared<MemorySecretStore>();
    std::shared_ptr<MemorySecretStore> key_entry;
    // Worker pool for queued and spawned commands; with the default single thread, `WorkerHold`
    // can occupy all of it.
    Runtime runtime;
    MemoryDesktop desktop;
    MemoryOpener opener;
    MemoryNotifier notifier;
    MemoryIdleClock idle_clock;
    // Uses the shared context's table, so every refusal seen here is the one the application
    // itself would give.
    Dispatcher dispatcher { context().permissions };
    // Held by pointer because it can only be built in the constructor body, after `dir` and
    // `key_entry` exist.
    std::unique_ptr<AppState> app;
};

// Passes an empty key, so the key entry holds nothing and the local store stays locked for every
// test of this fixture.
class LockedStoreTest : public CommandsTest {
protected:
    LockedStoreTest()
        : CommandsTest("")
    {
    }
};

// Four worker threads, so storage commands could finish out of order if they were not serialised;
// the ordering test relies on that.
class FourWorkersTest : public CommandsTest {
protected:
    FourWorkersTest()
        : CommandsTest(std::string(64, '7'), 4)
    {
    }
};

// Holds the worker pool's only thread until it is let go (or a bounded while has passed).
class WorkerHold {
public:
    // Posts a task that signals it has started and then blocks on `m_released` for up to 20 s; the
    // constructor returns only once that task is running, so on a one-thread runtime nothing else
    // can run on the pool until `release`.
    explicit WorkerHold(Runtime& runtime)
    {
        // The shared future is captured by value, so the blocked task owns its own handle to the
        // release signal.
        asio::post(runtime.executor(), [released = m_released.get_future().share(), this] {
            m_held.set_value();
            released.wait_for(std::chrono::seconds(20));
        });
        if (m_held.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            ADD_FAILURE() << "the worker thread was not held within 20 s";
    }
    // Releasing on destruction keeps the worker from staying blocked for 20 s when a test leaves
    // early through a failed ASSERT.
    ~WorkerHold() { release(); }
    void release()
    {
        // `exchange` makes the second call (explicit `release`, then the destructor) a no-op;
        // setting a promise's value twice would throw.
        if (!m_let_go.exchange(true))
            m_released.set_value();
    }

private:
    std::promise<void> m_held;
    std::promise<void> m_released;
    std::atomic<bool> m_let_go = false;
};

// Application errors arrive as an object with `kind` and `message`, unlike the shell's own
// refusals, which are plain strings.
json os_error(std::string text) { return { { "kind", "os" }, { "message", std::move(text) } }; }
// The error `open_link` answers with for any address it will not open.
json const refused_link = { { "kind", "refused" }, { "message", "link" } };

} // namespace

// Each refused row must come back as the shell's string naming both the command and the fault, and
// the badge count must not move, which shows the body never ran. The numbers mark the range of
// `chats`: 4294967295 (2^32 - 1) and 7.0 pass, while 4294967296, -1, 2.5 and 1e300 are refused.
// Keys are matched exactly, so `content_type` leaves `contentType` missing.
TEST_F(CommandsTest, ArgumentsAreCheckedBeforeTheBodyRuns)
{
    struct Row {
        char const* label;
        char const* command;
        json args;
        // Only a substring of the refusal is checked, so the surrounding wording of the shell's
        // message can change without failing these rows.
        char const* refusal; // null: the body runs; else a text the refusal holds
    };
    Row const rows[] = {
        { "buddy-list", "set_unread", { { "chats", 0 } }, nullptr },
        { "buddy-list", "set_unread", { { "chats", 7 } }, nullptr },
        { "buddy-list", "set_unread", { { "chats", 4294967295u } }, nullptr },
        { "buddy-list", "set_unread", { { "chats", 7.0 } }, nullptr },
        { "buddy-list", "set_unread", { { "chats", -1 } }, "`chats`" },
        { "buddy-list", "set_unread", { { "chats", 2.5 } }, "`chats`" },
        { "buddy-list", "set_unread", { { "chats", 4294967296ull } }, "`chats`" },
        { "buddy-list", "set_unread", { { "chats", 1e300 } }, "`chats`" },
        { "buddy-list", "set_unread", { { "chats", "7" } }, "`chats`" },
        { "buddy-list", "set_unread", { { "chats", true } }, "`chats`" },
        { "buddy-list", "set_unread", { { "chats", nullptr } }, "`chats`" },
        { "buddy-list", "set_unread", json::object(), "missing required key chats" },
        { "buddy-list", "set_unread", json::array({ 7 }), "expected an object" },
        { "buddy-list", "cache_write", { { "json", 5 } }, "`json`" },
        { "buddy-list", "cache_write", json::object(), "missing required key json" },
        { "chat-x", "outbox_write", { { "json", "[]" } }, "missing required key peer" },
        { "chat-x", "outbox_write", { { "peer", "ann" }, { "json", json::array() } }, "`json`" },
        { "buddy-list", "surface_chat", { { "label", nullptr } }, "`label`" },
        { "buddy-list", "open_link", { { "url", 5 } }, "`url`" },
        { "buddy-list", "upload", { { "path", "/pictures" }, { "content_type", "image/png" }, { "base64", "" } }, "missing required key contentType" },
        { "buddy-list", "upload", { { "path", "/pictures" }, { "contentType", "image/png" }, { "base64", 1 } }, "`base64`" },
        { "buddy-list", "api", { { "path", "/state" } }, "missing required key method" },
        { "buddy-list", "api", { { "method", "GET" }, { "path", json::object() } }, "`path`" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
        // Snapshot of the badge counter before the call, compared after a refusal to prove
        // `set_unread` did not run.
        int updates = desktop.badge_updates;
        Answer answer = call(row.label, row.command, row.args);
        ASSERT_TRUE(answer.answered);
        if (!row.refusal) {
            EXPECT_TRUE(answer.ok) << answer.value;
            continue;
        }
        EXPECT_FALSE(answer.ok);
        ASSERT_TRUE(answer.value.is_string()) << "a refused argument is the shell's text, not an application error";
        EXPECT_NE(answer.value.get<std::string>().find(row.refusal), std::string::npos) << answer.value;
        EXPECT_NE(answer.value.get<std::string>().find(row.command), std::string::npos) << answer.value;
        EXPECT_EQ(desktop.badge_updates, updates);
    }
}

// Every near-miss name is allowed for every label with a `*` pattern, so the permission check lets
// it through and only the dispatcher's name lookup decides; the answer must then be "not found",
// never "not allowed". The exact `account` is allowed too and answers with an object, showing the
// open table itself works.
TEST_F(CommandsTest, OnlyExactNamesAreCommands)
{
    PermissionTable everything;
    for (char const* name : { "Account", "account ", "cache_read2", "sign_in_abcde", "CACHE_READ", "open-link" })
        everything.allow(name, { GlobPattern("*") });
    everything.allow("account", { GlobPattern("*") });
    Dispatcher open_dispatcher(everything);
    register_app_commands(open_dispatcher, *app, services());
    for (char const* name : { "Account", "account ", "cache_read2", "sign_in_abcde", "CACHE_READ", "open-link" }) {
        SCOPED_TRACE(name);
        json value;
        open_dispatcher.dispatch({ "buddy-list", true }, name, json::object(), Reply([&](bool, json v) { value = v; }));
        EXPECT_EQ(value, std::string("Command ") + name + " not found");
    }
    json value;
    open_dispatcher.dispatch({ "buddy-list", true }, "account", json::object(), Reply([&](bool, json v) { value = v; }));
    EXPECT_TRUE(value.is_object());
}

// The account answer reports the server without the trailing slash the client was created with,
// and switches to signed in once a session token is stored through the client.
TEST_F(CommandsTest, AccountFollowsTheSession)
{
    EXPECT_EQ(call("chat-x", "account").value, (json { { "signedIn", false }, { "server", "https://localhost:9" } }));
    ASSERT_TRUE(app->api_client->store_session_token(Secret { "a.token" }));
    EXPECT_EQ(call("call", "account").value, (json { { "signedIn", true }, { "server", "https://localhost:9" } }));
}

// `cache_read` answers null when nothing is stored and otherwise the stored text unparsed; an
// oversized write fails as an OS error and keeps the earlier document, and `cache_clear` removes
// the document's file.
TEST_F(CommandsTest, CachedDocumentRoundTrip)
{
    Answer empty = call("buddy-list", "cache_read");
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.value.is_null()) << "nothing stored reads as null, not as an empty text";

    Answer written = call("buddy-list", "cache_write", { { "json", R"({"profile":{"handle":"ann"}})" } });
    EXPECT_TRUE(written.ok);
    EXPECT_TRUE(written.value.is_null());
    Answer read = call("dialog-about", "cache_read");
    EXPECT_EQ(read.value, R"({"profile":{"handle":"ann"}})") << "the document comes back as its text, not parsed";

    // One byte over 20 MiB, 20 * 1024 * 1024 + 1 = 20,971,521 bytes, is refused.
    Answer too_big = call("buddy-list", "cache_write", { { "json", std::string(20 * 1024 * 1024 + 1, 'x') } });
    EXPECT_FALSE(too_big.ok);
    EXPECT_EQ(too_big.value, os_error("the cache is too big"));
    EXPECT_EQ(call("buddy-list", "cache_read").value, R"({"profile":{"handle":"ann"}})");

    EXPECT_TRUE(call("buddy-list", "cache_clear").value.is_null());
    EXPECT_TRUE(call("buddy-list", "cache_read").value.is_null());
    EXPECT_FALSE(std::filesystem::exists(app->local_store->document().file()));
}

// Labels `chat-ann` and `dialog-add` are not open windows on the double; the calls pass because
// permissions go by the label's kind. Writing exactly "[]" deletes a peer's queue file, so `cy`
// leaves nothing behind, while "[ ]" is kept as ordinary text.
TEST_F(CommandsTest, OutboxesAreWrittenByChatsAndListedThenReleasedByTheBuddyList)
{
    std::string ann = R"([{"id":"1","firstAt":5}])";
    std::string bob = R"([ ])";
    EXPECT_TRUE(call("chat-ann", "outbox_write", { { "peer", "ann" }, { "json", ann } }).value.is_null());
    EXPECT_TRUE(call("dialog-add", "outbox_write", { { "peer", "bob" }, { "json", bob } }).value.is_null());
    EXPECT_TRUE(call("chat-cy", "outbox_write", { { "peer", "cy" }, { "json", "[1]" } }).ok);
    EXPECT_TRUE(call("chat-cy", "outbox_write", { { "peer", "cy" }, { "json", "[]" } }).ok);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "server" / outbox_file_name("cy")));

    // Queue order across peers is not fixed, so the listed texts are compared as a multiset.
    Answer taken = call("buddy-list", "outbox_list");
    ASSERT_TRUE(taken.value.is_array());
    std::multiset<std::string> texts;
    for (auto const& text : taken.value)
        texts.insert(text.get<std::string>());
    EXPECT_EQ(texts, (std::multiset<std::string> { ann, bob })) << "\"[ ]\" is a text, only \"[]\" deletes";
    EXPECT_EQ(call("buddy-list", "outbox_list").value, taken.value) << "listing leaves every queue in place";
    // Release takes the same array of texts that `outbox_list` answered; afterwards the list is
    // empty.
    EXPECT_TRUE(call("buddy-list", "outbox_release", { { "json", taken.value } }).ok);
    EXPECT_EQ(call("buddy-list", "outbox_list").value, json::array());
}

// A chat can read a queue at any time: listing by the buddy list leaves it readable, and only a
// release removes it.
TEST_F(CommandsTest, AChatReadsItsQueueWithoutTakingIt)
{
    std::string ann = R"([{"id":"1","firstAt":5}])";
    EXPECT_TRUE(call("chat-ann", "outbox_read", { { "peer", "ann" } }).value.is_null()) << "no file yet";
    ASSERT_TRUE(call("chat-ann", "outbox_write", { { "peer", "ann" }, { "json", ann } }).ok);
    // Asking for `Ann` returns what was written for `ann`, so both peer names resolve to the same
    // queue file.
    EXPECT_EQ(call("chat-ann", "outbox_read", { { "peer", "Ann" } }).value, ann) << "the peer's file, by the file's rule";
    EXPECT_EQ(call("chat-ann", "outbox_read", { { "peer", "ann" } }).value, ann) << "a read leaves the file";
    EXPECT_TRUE(call("chat-ann", "outbox_read", { { "peer", "bob" } }).value.is_null());
    EXPECT_EQ(call("buddy-list", "outbox_list").value, json::array({ ann }));
    EXPECT_EQ(call("chat-ann", "outbox_read", { { "peer", "ann" } }).value, ann) << "listed, it is still the window's";
    EXPECT_TRUE(call("buddy-list", "outbox_release", { { "json", json::array({ ann }) } }).ok);
    EXPECT_TRUE(call("chat-ann", "outbox_read", { { "peer", "ann" } }).value.is_null()) << "released by the buddy list";
}

// With no key the writes neither fail nor touch disk: the queue is kept in memory, read back,
// listed and released like a stored one, and the `server` folder never appears.
TEST_F(LockedStoreTest, ALockedStoreKeepsQueuesInMemoryAndFailsNothing)
{
    Answer written = call("chat-ann", "outbox_write", { { "peer", "ann" }, { "json", "[1]" } });
    EXPECT_TRUE(written.ok);
    EXPECT_TRUE(written.value.is_null());
    EXPECT_EQ(call("chat-ann", "outbox_read", { { "peer", "ann" } }).value, "[1]") << "the window reads what it kept";
    EXPECT_EQ(call("buddy-list", "outbox_list").value, json::array({ "[1]" })) << "the queue is handed over, not lost";
    EXPECT_TRUE(call("buddy-list", "outbox_release", { { "json", json::array({ "[1]" }) } }).ok);
    EXPECT_EQ(call("buddy-list", "outbox_list").value, json::array());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "server"));
}

// For each queued command, a `WorkerHold` occupies the only worker before dispatch, so the
// command's reply cannot have come when dispatch returns; an immediate `account` call must still
// be answered meanwhile, and after the hold is let go the queued reply must arrive and succeed.
TEST_F(CommandsTest, QueuedCommandsRunOffTheCallingThreadWhileOthersAreAnswered)
{
    // Every command the contract marks queued, each called with arguments it accepts.
    std::map<std::string_view, json> const accepted {
        { "cache_write", { { "json", "{\"v\":1}" } } },
        { "cache_read", json::object() },
        { "cache_clear", json::object() },
        { "outbox_write", { { "peer", "ann" }, { "json", "[1]" } } },
        { "outbox_read", { { "peer", "ann" } } },
        { "outbox_list", json::object() },
        { "outbox_release", { { "json", json::array({ "[1]" }) } } },
    };
    std::vector<std::string_view> queued;
    // The queued commands come from the contract rather than a list here, so the size check below
    // fails as soon as the contract gains a queued command that `accepted` lacks.
    for (auto const& row : contract::app_contract().commands) {
        if (row.run == contract::Run::queued)
            queued.push_back(row.name);
    }
    EXPECT_EQ(queued.size(), accepted.size()) << "each queued command of the contract is called here";
    for (std::string_view command : queued) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(accepted.contains(command));
        json const& args = accepted.at(command);
        // The two outbox commands that take a peer are allowed for chats and dialogs but not the
        // buddy list; every other queued command is called from the buddy list, which may call
        // them all.
        std::string const label = command == "outbox_write" || command == "outbox_read" ? "chat-x" : "buddy-list";
        // Built fresh on each pass and destroyed at its end, so every command meets a held worker
        // and no pass leaves the worker held.
        WorkerHold hold { runtime };
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        dispatcher.dispatch({ label, true }, std::string(command), args, Reply([promise](bool ok, json value) {
            promise->set_value({ true, ok, std::move(value) });
        }));
        EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << "the file work waits for a worker; the calling thread is free";
        Answer account = call("chat-x", "account");
        EXPECT_TRUE(account.answered && account.ok) << "other commands are answered meanwhile";
        hold.release();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the storage command's answer within 20 s";
        EXPECT_TRUE(future.get().ok);
    }
}

// Registering a command through a helper whose run mode differs from the command's contract row
// fails a VERIFY and ends the process; each case runs in its own death-test child with its own
// dispatcher.
TEST(CommandRegistrationTest, ACommandAddedOtherwiseThanItsContractRowSaysEndsTheProcess)
{
    auto body = [](Caller const&, json, Reply reply) { reply.resolve(); };
    auto task = [](Caller, json) -> asio::awaitable<Result<json>> { co_return json(nullptr); };
    EXPECT_DEATH({
        Dispatcher dispatcher { context().permissions };
        add_app_command(dispatcher, "api", body);
    }, "VERIFY\\(command->run == run\\) failed") << "api is spawned, not immediate";
    EXPECT_DEATH({
        Dispatcher dispatcher { context().permissions };
        add_app_command(dispatcher, "cache_write", body);
    }, "VERIFY\\(command->run == run\\) failed") << "cache_write is queued, not immediate";
    EXPECT_DEATH({
        Dispatcher dispatcher { context().permissions };
        Runtime runtime(1);
        add_spawned_command(dispatcher, runtime, "account", task);
    }, "VERIFY\\(command->run == run\\) failed") << "account is immediate, not spawned";
}

// Forty cache writes, a read and an outbox write are dispatched back to back on a four-thread
// pool; replies record themselves under the mutex, and the recorded order must equal the dispatch
// order.
TEST_F(FourWorkersTest, StorageCommandsRunInTheOrderTheyCame)
{
    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> all_answered;
    constexpr int writes = 40;
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
        // 40 writes + the read + the outbox write = 42 replies; the last one to record releases
        // the wait below.
        if (order.size() == writes + 2)
            all_answered.set_value();
    };
    for (int i = 0; i < writes; ++i) {
        dispatcher.dispatch({ "buddy-list", true }, "cache_write", { { "json", std::to_string(i) } },
            Reply([record, i](bool, json) { record("write " + std::to_string(i)); }));
    }
    json read;
    dispatcher.dispatch({ "buddy-list", true }, "cache_read", json::object(), Reply([&](bool, json value) {
        read = value;
        record("read");
    }));
    dispatcher.dispatch({ "chat-x", true }, "outbox_write", { { "peer", "ann" }, { "json", "[2]" } },
        Reply([record](bool, json) { record("outbox"); }));
    ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready) << "every answer within 60 s";
    std::vector<std::string> expected;
    for (int i = 0; i < writes; ++i)
        expected.push_back("write " + std::to_string(i));
    expected.insert(expected.end(), { "read", "outbox" });
    EXPECT_EQ(order, expected);
    // Writes carry "0" to "39", so a read that follows all of them sees "39".
    EXPECT_EQ(read, std::to_string(writes - 1)) << "a read sees every write before it";
}

// 7 sets the badge, 0 clears it, and -1 is refused before the body, so two updates are counted;
// once `buddy-list` is no longer open, `set_unread` still answers null but changes nothing.
TEST_F(CommandsTest, UnreadCountIsTheBadge)
{
    EXPECT_TRUE(call("buddy-list", "set_unread", { { "chats", 7 } }).value.is_null());
    EXPECT_EQ(desktop.badge, 7u);
    EXPECT_TRUE(call("buddy-list", "set_unread", { { "chats", 0 } }).value.is_null());
    EXPECT_EQ(desktop.badge, std::nullopt) << "0 removes the badge";
    EXPECT_FALSE(call("buddy-list", "set_unread", { { "chats", -1 } }).ok);
    EXPECT_EQ(desktop.badge_updates, 2);

    desktop.windows.erase("buddy-list");
    EXPECT_TRUE(call("buddy-list", "set_unread", { { "chats", 3 } }).value.is_null());
    EXPECT_EQ(desktop.badge_updates, 2) << "without the buddy-list window nothing changes";
}

// A conversation window is unminimised, shown, raised on top and at once dropped from on top, then
// asks for informational attention; none of these steps is a focus call. Every other label answers
// null and makes no window call at all.
TEST_F(CommandsTest, SurfaceChatBringsOnlyConversationWindowsUpWithoutFocus)
{
    desktop.windows = { "buddy-list", "chat-ann", "dialog-about", "chat" };
    EXPECT_TRUE(call("buddy-list", "surface_chat", { { "label", "chat-ann" } }).value.is_null());
    EXPECT_EQ(desktop.log, (std::vector<std::string> { "unminimize chat-ann", "show chat-ann", "on_top chat-ann", "not_on_top chat-ann",
                               "attention_informational chat-ann" }));
    for (char const* label : { "buddy-list", "dialog-about", "chat", "chat-", "chat-nobody", "" }) {
        SCOPED_TRACE(label);
        desktop.log.clear();
        Answer answer = call("buddy-list", "surface_chat", { { "label", label } });
        EXPECT_TRUE(answer.ok);
        EXPECT_TRUE(answer.value.is_null());
        EXPECT_TRUE(desktop.log.empty());
    }
}

// Only web links reach the opener, in serialised form: scheme and host lower-cased, an empty path
// becomes "/", and spaces are percent-encoded in path, query and fragment. Any other scheme, text
// that does not parse as a link and the empty string are refused without opening.
TEST_F(CommandsTest, OpenLinkHandsTheSerialisedWebLinkToTheOpener)
{
    struct Row {
        char const* url;
        char const* opened; // null: refused
    };
    Row const rows[] = {
        { "HTTPS://Example.com", "https://example.com/" },
        { "http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f" },
        { "mailto:ann@example.com", nullptr },
        { "ftp://example.com/file", nullptr },
        { "javascript:alert(1)", nullptr },
        { "file:///etc/passwd", nullptr },
        { "no link at all", nullptr },
        { "", nullptr },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.url);
        auto before = opener.opened().size();
        Answer answer = call("chat-ann", "open_link", { { "url", row.url } });
        if (row.opened) {
            EXPECT_TRUE(answer.ok);
            EXPECT_TRUE(answer.value.is_null());
            ASSERT_EQ(opener.opened().size(), before + 1);
            EXPECT_EQ(opener.opened().back(), row.opened);
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, refused_link);
            EXPECT_EQ(opener.opened().size(), before);
        }
    }
    // From here on the opener fails, and its message comes back inside an OS error.
    opener.fail_with("No such file or directory");
    Answer failed = call("dialog-about", "open_link", { { "url", "https://example.com" } });
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, os_error("No such file or directory"));
}

TEST_F(CommandsTest, ExitAppSetsQuittingAndExitsWithZero)
{
    // The quitting flag is process-wide, so it is reset before the call rather than relying on
    // state left by an earlier test.
    quitting_flag() = false;
    Answer answer = call("buddy-list", "exit_app");
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(quitting_flag().load());
    EXPECT_EQ(desktop.exit_code, 0);
}

// With no quit under way, `hold_quit` answers false and `cancel_quit` leaves the flag down and the
// exit code unset.
TEST_F(CommandsTest, WithoutAUserQuitThereIsNothingToHoldOrCancel)
{
    quitting_flag() = false;
    Answer held = call("buddy-list", "hold_quit");
    EXPECT_TRUE(held.ok);
    EXPECT_EQ(held.value, json(false));
    EXPECT_TRUE(call("buddy-list", "cancel_quit").ok);
    EXPECT_FALSE(quitting_flag().load());
    EXPECT_EQ(desktop.exit_code, std::nullopt);
}

TEST_F(CommandsTest, TheLeadSayingItTookTheQueuesOverReachesTheWindowsOnlyFromTheBuddyList)
{
    // Only the buddy list may call `lead_ready`; the refused call from a chat leaves the count at
    // one.
    EXPECT_TRUE(call("buddy-list", "lead_ready").ok);
    EXPECT_EQ(desktop.leads_ready, 1);
    EXPECT_FALSE(call("chat-x", "lead_ready").ok) << "only the leading page leads";
    EXPECT_EQ(desktop.leads_ready, 1);
}

// Spawned commands reply from the worker pool: without a session `api` is rejected as
// `unauthorized`, an upload body of "abc" is refused as `bytes`, and `sign_out` answers the
// signed-out account.
TEST_F(CommandsTest, SpawnedCommandsAnswerFromTheWorkerPool)
{
    Answer api = call("call", "api", { { "method", "GET" }, { "path", "/state" } });
    ASSERT_TRUE(api.answered);
    EXPECT_FALSE(api.ok);
    EXPECT_EQ(api.value, (json { { "kind", "unauthorized" } })) << "an application error is rejected as its object";

    Answer upload = call("chat-x", "upload", { { "path", "/pictures" }, { "contentType", "image/png" }, { "base64", "abc" } });
    EXPECT_EQ(upload.value, (json { { "kind", "refused" }, { "message", "bytes" } }));

    Answer signed_out = call("buddy-list", "sign_out");
    EXPECT_TRUE(signed_out.ok);
    EXPECT_EQ(signed_out.value, (json { { "signedIn", false }, { "server", "https://localhost:9" } }));

    EXPECT_TRUE(call("buddy-list", "cancel_sign_in").value.is_null());

    // Nothing listens on the service's port: the check and the sign-in say so, and no browser opens.
    Answer checked = call("buddy-list", "check_service");
    ASSERT_TRUE(checked.answered);
    EXPECT_FALSE(checked.ok);
    EXPECT_EQ(checked.value["kind"], "network");
    Answer signed_in = call("buddy-list", "sign_in");
    ASSERT_TRUE(signed_in.answered);
    EXPECT_EQ(signed_in.value["kind"], "network");
    EXPECT_TRUE(opener.opened().empty());
}

// "first" plus 199 more makes 200 ids, and "first" is still known; the 201st id pushes out the
// oldest, so "first" is new again.
TEST(NotifiedIdsTest, KeepsTheLast200)
{
    NotifiedIds ids;
    EXPECT_TRUE(ids.remember("first"));
    EXPECT_FALSE(ids.remember("first"));
    for (int i = 0; i < 199; ++i)
        EXPECT_TRUE(ids.remember("id-" + std::to_string(i)));
    EXPECT_FALSE(ids.remember("first")) << "200 ids are kept";
    EXPECT_TRUE(ids.remember("one more"));
    EXPECT_TRUE(ids.remember("first")) << "the oldest went when the 201st came";
}

// A notification shows only when no visible window is focused, and its id is remembered only once
// it has been shown.
TEST_F(CommandsTest, NotifyShowsEachIdOnceAndOnlyWhileNoWindowIsInFront)
{
    json const message = { { "id", "m1" }, { "title", "Ann" }, { "body", "hello" } };
    using Shown = std::vector<MemoryNotifier::Shown>;

    desktop.focused = { "buddy-list" };
    EXPECT_TRUE(call("chat-x", "notify", message).ok);
    EXPECT_EQ(notifier.shown(), Shown {}) << "the user is looking at a window";

    // The focused window is also marked hidden, so nothing counts as in front and "m1" is shown
    // and remembered.
    desktop.hidden = { "buddy-list" };
    EXPECT_TRUE(call("chat-x", "notify", message).ok);
    EXPECT_EQ(notifier.shown(), (Shown { { "Ann", "hello" } })) << "a focused window that is hidden does not count";

    desktop.focused.clear();
    desktop.hidden.clear();
    // Three windows ask to show "m1" again; the count stays at the one earlier showing.
    for (char const* label : { "buddy-list", "chat-x", "dialog-about" })
        EXPECT_TRUE(call(label, "notify", message).ok);
    EXPECT_EQ(notifier.shown().size(), 1u) << "every window asks; the id is shown once";

    // An id held back while a window was in front was not remembered: it shows once nobody looks.
    desktop.focused = { "dialog-about" };
    json const second = { { "id", "m2" }, { "title", "Bob" }, { "body", "BUZZ!!!" } };
    call("buddy-list", "notify", second);
    desktop.focused.clear();
    call("buddy-list", "notify", second);
    EXPECT_EQ(notifier.shown().back(), (MemoryNotifier::Shown { "Bob", "BUZZ!!!" }));
    EXPECT_EQ(notifier.shown().size(), 2u);

    EXPECT_FALSE(call("call", "notify", message).ok) << "the call window may not notify";
}

// The double's clock value is answered unchanged, fraction included; the call window is refused.
TEST_F(CommandsTest, IdleSecondsAnswersTheSecondsSinceTheLastInput)
{
    idle_clock.set_seconds(612.25);
    Answer answer = call("dialog-about", "idle_seconds");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, json(612.25));
    EXPECT_FALSE(call("call", "idle_seconds").ok);
}

// The reply is checked right after dispatch because an immediate command has finished by then; the
// flag goes up and one restart is recorded.
TEST_F(CommandsTest, RestartAppSetsQuittingRestartsAndNeverAnswers)
{
    quitting_flag() = false;
    bool answered = false;
    // An immediate command has run by the time dispatch returns; its reply is gone unanswered.
    dispatcher.dispatch({ "buddy-list", true }, "restart_app", json::object(),
        Reply([&answered](bool, json) { answered = true; }));
    EXPECT_FALSE(answered);
    EXPECT_TRUE(quitting_flag().load());
    EXPECT_EQ(desktop.restarts, 1);
    EXPECT_FALSE(call("chat-x", "restart_app").ok) << "only the buddy list restarts the application";
}

// The window moves from its origin through the shake pattern scaled by the desktop's scale,
// truncated towards zero, and returns to the origin. At scale 1.5 the offset -3 becomes -4.5,
// truncated to -4, and -1 becomes -1.5, truncated to -1.
TEST_F(CommandsTest, ShakeRunsThePatternFromWhereTheWindowWasAndPutsItBack)
{
    struct Case {
        double scale;
        std::vector<WindowPosition> moves;
    };
    WindowPosition const origin { 100, 200 };
    auto at = [&origin](int x, int y) { return WindowPosition { origin.x + x, origin.y + y }; };
    Case const cases[] = {
        { 1, { at(-10, 0), at(10, -2), at(-8, 2), at(8, 0), at(-6, -1), at(6, 1), at(-3, 0), at(0, 0), origin } },
        { 2, { at(-20, 0), at(20, -4), at(-16, 4), at(16, 0), at(-12, -2), at(12, 2), at(-6, 0), at(0, 0), origin } },
        { 1.5, { at(-15, 0), at(15, -3), at(-12, 3), at(12, 0), at(-9, -1), at(9, 1), at(-4, 0), at(0, 0), origin } },
    };
    for (Case const& c : cases) {
        desktop.scale = c.scale;
        desktop.positions["chat-x"] = origin;
        desktop.moves.clear();
        desktop.log.clear();
        Answer answer = call("chat-x", "shake");
        EXPECT_TRUE(answer.ok);
        EXPECT_TRUE(answer.value.is_null());
        EXPECT_EQ(desktop.moves, c.moves) << "scale " << c.scale;
        EXPECT_EQ(desktop.log, std::vector<std::string> { "attention_informational chat-x" });
    }

    // Where the window is cannot be told: it asks for attention and does not move, and still answers.
    desktop.moves.clear();
    // With no scale, where the window is cannot be told: it still asks for attention and answers,
    // but makes no move.
    desktop.scale = std::nullopt;
    EXPECT_TRUE(call("dialog-about", "shake").ok);
    EXPECT_TRUE(desktop.moves.empty());

    EXPECT_FALSE(call("buddy-list", "shake").ok) << "the buddy list does not shake";
}

// Two shakes dispatched back to back share one run: only one pattern plus the return move is
// recorded, both replies succeed, and the window ends at its starting position.
TEST_F(CommandsTest, AShakeAskedForWhileOneRunsJoinsItAndTheWindowEndsWhereTheFirstBegan)
{
    WindowPosition const origin { 300, 40 };
    desktop.scale = 1;
    desktop.positions["chat-x"] = origin;
    std::vector<std::future<bool>> answers;
    for (int i = 0; i < 2; ++i) {
        auto promise = std::make_shared<std::promise<bool>>();
        answers.push_back(promise->get_future());
        dispatcher.dispatch({ "chat-x", true }, "shake", json::object(), Reply([promise](bool ok, json) { promise->set_value(ok); }));
    }
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "both shakes answer";
        EXPECT_TRUE(answer.get());
    }
    EXPECT_EQ(desktop.moves.size(), shake_pattern.size() + 1) << "the second shake made no moves of its own";
    EXPECT_EQ(desktop.positions["chat-x"], origin);

    // Once it has ended, the window shakes again.
    desktop.moves.clear();
    EXPECT_TRUE(call("chat-x", "shake").ok);
    EXPECT_EQ(desktop.moves.size(), shake_pattern.size() + 1);
}

// The scaled offset loses its fraction towards zero, a NaN component or NaN scale adds nothing,
// and sums past the int range clamp to its limits. For example 10 + (-10 * 1.25 = -12.5, truncated
// to -12) = -2, and 10 + (-2 * 1.25 = -2.5, truncated to -2) = 8.
TEST(ShakePositionTest, ProductsLoseTheirFractionTowardsZeroAndStayInRange)
{
    struct Case {
        WindowPosition origin;
        ShakeOffset offset;
        double scale;
        WindowPosition expected;
    };
    // Bounds used both to push past the int range and as the clamped results expected.
    constexpr int most = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    double const nan = std::nan("");
    Case const cases[] = {
        { { 0, 0 }, { -1, 1 }, 1.5, { -1, 1 } },
        { { 0, 0 }, { -3, 0 }, 1.5, { -4, 0 } },
        { { 10, 10 }, { -10, -2 }, 1.25, { -2, 8 } },
        { { 5, 5 }, { nan, 3 }, 1, { 5, 8 } },
        { { 5, 5 }, { 3, 3 }, nan, { 5, 5 } },
        { { most - 2, least + 2 }, { 10, -10 }, 1, { most, least } },
        { { 0, 0 }, { 1, -1 }, std::numeric_limits<double>::infinity(), { most, least } },
    };
    for (Case const& c : cases) {
        WindowPosition got = shaken_position(c.origin, c.offset, c.scale);
        EXPECT_EQ(got, c.expected) << c.offset.x << "," << c.offset.y << " at " << c.scale;
    }
}
