// The secret store against a real gnome-keyring in a private D-Bus session (see with_keyring.sh).
#include "platform/secret_store.h"
#include "platform/memory/secret_store_memory.h"
#include "storage/store.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

std::string const account = "https://localhost:8443/";

struct KeyringTest : ::testing::Test {
    void SetUp() override
    {
        // Without the wrapper these tests would talk to whatever keyring the caller has, or none.
        ASSERT_NE(std::getenv("VORN_TEST_KEYRING"), nullptr) << "run through with_keyring.sh";
    }
};

TEST_F(KeyringTest, WritesReadsReplacesAndDeletes)
{
    auto entry = make_keychain_entry(keychain_services::session, account);
    auto absent = entry->read_secret();
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_FALSE(*absent);

    auto written = entry->write_secret(Secret { "token.one" });
    ASSERT_TRUE(written) << written.error().message;
    auto read = entry->read_secret();
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->reveal(), "token.one");

    ASSERT_TRUE(entry->write_secret(Secret { "token.two" }));
    EXPECT_EQ(entry->read_secret_or_none()->reveal(), "token.two");

    entry->delete_secret();
    auto gone = entry->read_secret();
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    entry->delete_secret();
}

TEST_F(KeyringTest, ServiceAndAccountAddressSeparateItems)
{
    auto session = make_keychain_entry(keychain_services::session, account);
    auto key = make_keychain_entry(keychain_services::storage_key, account);
    auto other_server = make_keychain_entry(keychain_services::session, "https://example.test/");
    ASSERT_TRUE(session->write_secret(Secret { "session" }));
    ASSERT_TRUE(key->write_secret(Secret { "key" }));
    EXPECT_FALSE(other_server->read_secret_or_none());
    EXPECT_EQ(session->read_secret_or_none()->reveal(), "session");
    EXPECT_EQ(key->read_secret_or_none()->reveal(), "key");
    session->delete_secret();
    EXPECT_EQ(key->read_secret_or_none()->reveal(), "key");
}

TEST_F(KeyringTest, EntryThePlatformRefusesReadsNothingAndCannotBeWritten)
{
    auto entry = make_keychain_entry(keychain_services::session, "");
    EXPECT_FALSE(entry->read_secret_or_none());
    auto written = entry->write_secret(Secret { "x" });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), AppError::os_error("keychain unavailable"));
    entry->delete_secret();
}

TEST_F(KeyringTest, LockedKeyringFailsReadsAndWritesWithTheAccessText)
{
    auto entry = make_keychain_entry(keychain_services::storage_key, account);
    ASSERT_TRUE(entry->write_secret(Secret { "00" }));

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    GList* collections = secret_service_get_collections(service);
    ASSERT_TRUE(secret_service_lock_sync(service, collections, nullptr, nullptr, &error) >= 0);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    auto read = entry->read_secret();
    ASSERT_FALSE(read) << "a locked item is not a missing one";
    EXPECT_TRUE(read.error().starts_with("Couldn't access platform secure storage: ")) << read.error();

    auto written = entry->write_secret(Secret { "11" });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ErrorKind::os);
    EXPECT_TRUE(written.error().message.starts_with("Couldn't access platform secure storage: ")) << written.error().message;

    // The store keeps its item and stays locked rather than replacing the key.
    TempDir dir;
    auto store = LocalStore::open(dir.path(), entry);
    unlock_storage(*store);
    EXPECT_FALSE(store->key().get());
}

TEST_F(KeyringTest, AKeyringThatStopsAnsweringFailsWithTheAccessTextRatherThanHanging)
{
    auto entry = make_keychain_entry(keychain_services::session, account);
    ASSERT_TRUE(entry->write_secret(Secret { "token" }));
    char const* keyring_pid = std::getenv("VORN_TEST_KEYRING_PID");
    ASSERT_NE(keyring_pid, nullptr) << "with_keyring.sh names its keyring";
    pid_t const keyring = static_cast<pid_t>(std::stol(keyring_pid));

    // Stopped, the keyring keeps its name on the bus and never answers: each call gives up when the
    // bus's time for an answer runs out (25 s) and fails like any other unreachable keyring.
    ASSERT_EQ(kill(keyring, SIGSTOP), 0);
    auto read = entry->read_secret();
    auto written = entry->write_secret(Secret { "other" });
    ASSERT_EQ(kill(keyring, SIGCONT), 0);

    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Couldn't access platform secure storage: ")) << read.error();
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message.starts_with("Couldn't access platform secure storage: ")) << written.error().message;
    // Woken, the keyring answers the entry's next calls (it may yet carry out the write given up on).
    auto again = entry->read_secret();
    ASSERT_TRUE(again && *again) << (again ? "no item" : again.error());
    EXPECT_TRUE((*again)->reveal() == "token" || (*again)->reveal() == "other") << (*again)->reveal();
}

}
