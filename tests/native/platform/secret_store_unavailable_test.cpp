// The secret store when no Secret Service can be reached (the session bus points nowhere).
#include "platform/secret_store.h"
#include "storage/store.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace {

TEST(UnreachableKeyring, ReadsFailWritesFailAndTheStoreStaysLocked)
{
    // The test only holds when the session bus address points at a path with no bus behind it; in
    // any other environment it stops here instead of reaching a real keyring.
    ASSERT_EQ(std::string_view(std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : ""),
        "unix:path=/nonexistent/vorn-test-bus");
    auto entry = make_keychain_entry(keychain_services::session, "https://localhost:8443/");

    // A read that cannot reach the keyring gives an error whose text starts with the
    // platform-storage prefix, while read_secret_or_none gives nothing at all.
    auto read = entry->read_secret();
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Couldn't access platform secure storage: ")) << read.error();
    EXPECT_FALSE(entry->read_secret_or_none());

    auto written = entry->write_secret(Secret { "token" });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ErrorKind::os);
    EXPECT_TRUE(written.error().message.starts_with("Couldn't access platform secure storage: ")) << written.error().message;
    // Its result is not checked; the call only has to return.
    entry->delete_secret();

    TempDir dir;
    auto store = LocalStore::open(dir.path(), entry);
    // A store opened and unlocked over an entry that cannot be read ends up with no key.
    unlock_storage(*store);
    EXPECT_FALSE(store->key().get());
}

}
