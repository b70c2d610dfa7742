// The account watcher between the service client's session and the local store.
#include "auth/watcher.h"

#include "clients.h"
#include "service_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The storage key's entry; its first read can be held back, to keep the watcher busy.
class HeldKeyEntry final : public SecretStore {
public:
    // The first read after hold_next_read clears the hold flag and sets m_reading. It wakes
    // wait_reading and then blocks until release(). Only that one read is held. Later reads pass
    // straight through, because m_released is never reset.
    SecretRead read_secret() override
    {
        std::unique_lock lock(m_mutex);
        if (m_hold_next) {
            m_hold_next = false;
            m_reading = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
        }
        return m_inner.read_secret();
    }
    Result<void> write_secret(Secret const& secret) override { return m_inner.write_secret(secret); }
    void delete_secret() override { m_inner.delete_secret(); }

    // Must come before the action that makes the watcher read the key. Otherwise the read can pass
    // before the flag is set.
    void hold_next_read()
    {
        std::lock_guard lock(m_mutex);
        m_hold_next = true;
    }
    // Has no timeout: it blocks until a held read has begun, so it needs hold_next_read first.
    void wait_reading()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_reading; });
    }
    // Sets m_released for good, which unblocks the held read and any read after it.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    std::optional<std::string> stored() const { return m_inner.stored(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold_next = false;
    bool m_reading = false;
    bool m_released = false;
    // The real entry; every call is forwarded here once any hold is over.
    MemorySecretStore m_inner;
};

// The client's session tokens live in session, and the store's key goes through the holdable
// key_entry. A test can therefore stall the watcher's unlock while it changes the session.
struct AccountWatcherTest : ::testing::Test {
    static constexpr std::string_view origin = "https://127.0.0.1:9";
    Runtime runtime { 3 };
    std::shared_ptr<MemorySecretStore> session = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ApiClient> client = make_test_client(std::string(origin) + "/", "", session);
    TempDir data;
    std::shared_ptr<HeldKeyEntry> key_entry = std::make_shared<HeldKeyEntry>();
    std::shared_ptr<LocalStore> store = LocalStore::open(data.path() / "server", key_entry);
    EventLog events;

    // Writes a file into the server folder, creating the folder first. marker() then shows whether
    // the watcher's clearing removed it.
    void put_marker()
    {
        std::filesystem::create_directories(store->server_folder());
        std::ofstream(store->server_folder() / "messenger.bin") << "sealed";
    }
    bool marker() const { return std::filesystem::exists(store->server_folder() / "messenger.bin"); }
    // The payload expected for each account event: the sign-in state plus the fixed origin as
    // server.
    static json account(bool signed_in) { return { { "signedIn", signed_in }, { "server", std::string(origin) } }; }
};

TEST_F(AccountWatcherTest, UnlocksOnSignInAndClearsOnSignOutBeforeTellingTheWindows)
{
    // The watcher runs in the background for the whole test, and its events go to the log.
    BackgroundTask watcher { runtime, account_watcher(client, store, events.sink()) };

    ASSERT_TRUE(client->store_session_token(Secret { "first.token" }));
    // wait_for returns once a first account event arrived. The key checks that follow therefore
    // show the unlock happened before the event was sent.
    ASSERT_TRUE(events.wait_for("account", 1));
    EXPECT_TRUE(store->key().get()) << "unlocked before the event";
    // The key written to the entry on unlock is 64 characters long.
    EXPECT_EQ(key_entry->stored()->size(), 64u);
    EXPECT_EQ(events.payloads("account").back(), account(true));

    // A rotated token is no change: nothing is told.
    ASSERT_TRUE(client->store_session_token(Secret { "rotated.token" }));
    // The marker is written after the rotation, so only the sign-out's clearing can remove it.
    put_marker();
    client->clear_session_token();
    ASSERT_TRUE(events.wait_for("account", 2));
    EXPECT_FALSE(marker()) << "cleared before the event";
    EXPECT_FALSE(store->key().get());
    EXPECT_FALSE(key_entry->stored());
    // Exactly two events: the rotated token added none between sign-in and sign-out.
    EXPECT_EQ(events.payloads("account"), (std::vector<json> { account(true), account(false) }));
}

TEST_F(AccountWatcherTest, ASessionForThisRunOnlyKeepsTheStoreLockedAndEmpty)
{
    // A key the keyring still holds (from a session before) had unlocked the store at start.
    unlock_storage(*store);
    // The test starts from a store that is already unlocked and already holds a file.
    ASSERT_TRUE(store->key().get());
    put_marker();
    BackgroundTask watcher { runtime, account_watcher(client, store, events.sink()) };

    // Makes the session store refuse writes, so keep_session_token holds the token in memory only.
    session->fail_writes("Couldn't access platform secure storage: Object does not exist at path /org/freedesktop/secrets/collection/login");
    ASSERT_TRUE(client->keep_session_token(Secret { "run.token" }));
    ASSERT_TRUE(events.wait_for("account", 1));
    EXPECT_EQ(events.payloads("account").back(), account(true));
    // A run-only session makes the watcher lock the store, delete its files and drop the key
    // entry, rather than unlock it.
    EXPECT_FALSE(store->key().get()) << "nothing is sealed for a session that ends with the run";
    EXPECT_FALSE(marker()) << "what was sealed before is gone";
    EXPECT_FALSE(key_entry->stored());

    // Without a key in the keyring nothing is asked of it at all.
    client->clear_session_token();
    ASSERT_TRUE(events.wait_for("account", 2));
    ASSERT_TRUE(client->keep_session_token(Secret { "run.token" }));
    ASSERT_TRUE(events.wait_for("account", 3));
    EXPECT_FALSE(store->key().get());
    EXPECT_FALSE(key_entry->stored());
}

TEST_F(AccountWatcherTest, EmitsUnderTheNameTheEventTableGives)
{
    // The sink is given an event table that maps the Account type to another name. Events must
    // then go out only under that name.
    BackgroundTask watcher { runtime, account_watcher(client, store, events.sink({ { typeid(Account), "account-as-mounted", "" } })) };
    ASSERT_TRUE(client->store_session_token(Secret { "first.token" }));
    ASSERT_TRUE(events.wait_for("account-as-mounted", 1));
    EXPECT_EQ(events.payloads("account-as-mounted"), (std::vector<json> { account(true) }));
    EXPECT_TRUE(events.payloads("account").empty());
}

TEST_F(AccountWatcherTest, SaysNothingAtStart)
{
    // The session exists before the watcher starts. The watcher sends nothing for it, so the only
    // event is the sign-out's.
    ASSERT_TRUE(client->store_session_token(Secret { "held.token" }));
    BackgroundTask watcher { runtime, account_watcher(client, store, events.sink()) };
    client->clear_session_token();
    ASSERT_TRUE(events.wait_for("account", 1));
    EXPECT_EQ(events.payloads("account"), (std::vector<json> { account(false) })) << "the first event is the sign-out's";
}

TEST_F(AccountWatcherTest, ASignOutItMissedStillClearsTheStoreBeforeTheNextSession)
{
    BackgroundTask watcher { runtime, account_watcher(client, store, events.sink()) };

    // The watcher is busy unlocking for the first session while that session ends and a new one begins.
    key_entry->hold_next_read();
    ASSERT_TRUE(client->store_session_token(Secret { "first.token" }));
    key_entry->wait_reading();
    put_marker();
    client->clear_session_token();
    ASSERT_TRUE(client->store_session_token(Secret { "second.token" }));
    key_entry->release();

    ASSERT_TRUE(events.wait_for("account", 2));
    EXPECT_FALSE(marker()) << "the first session's files did not reach the second";
    EXPECT_TRUE(store->key().get());
    // Two signed-in events and no signed-out event: the watcher told nothing about the sign-out it
    // missed, yet it still cleared the store.
    EXPECT_EQ(events.payloads("account"), (std::vector<json> { account(true), account(true) }));
}

}
