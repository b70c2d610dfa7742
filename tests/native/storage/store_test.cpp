/*
 * Tests LocalStore against an in-memory secret store: how open reads the stored key text, when
 * unlock_storage makes and writes a new key, and how clear_storage wipes the folder, the secret
 * entry and the key slots. Each case opens a store on a fresh temporary folder. Through
 * expect_slots it checks the document, media and store key slots together, so a slot left behind
 * or filled alone fails the test. The last test checks that the server folder name is the SHA-256
 * hex digest of the base URL text exactly as given.
 */
#include "platform/memory/secret_store_memory.h"
#include "storage/crypto.h"
#include "storage/file.h"
#include "storage/store.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Sixty-four lower-case hex digits. The unlock tests preload this text so that open can fill the
// slots without making a key.
std::string const stored_key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct LocalStoreTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path folder = dir.path() / "server";
    // Starts empty, so a store opened on it has no key until unlock_storage makes one. Tests that
    // need a stored key replace it before calling open.
    std::shared_ptr<MemorySecretStore> entry = std::make_shared<MemorySecretStore>();

    // Checks that every slot agrees with key: empty when key is nullopt, otherwise equal to it.
    // ASSERT_EQ leaves the helper at the first slot whose presence differs, so the dereference
    // below never meets an empty optional.
    void expect_slots(LocalStore& store, std::optional<StorageKey> const& key)
    {
        for (KeySlot* slot : { &store.document().key_slot(), &store.media_key(), &store.key() }) {
            auto held = slot->get();
            ASSERT_EQ(held.has_value(), key.has_value());
            if (key) {
                EXPECT_TRUE(*held == *key);
            }
        }
    }
};

TEST_F(LocalStoreTest, AStoredKeyUnlocksAtOnceInEveryCase)
{
    // The same digits in upper case must give the key parsed from the lower-case text, so reading
    // accepts either case.
    for (std::string text : { stored_key, std::string("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF") }) {
        SCOPED_TRACE(text);
        auto secret = std::make_shared<MemorySecretStore>(text);
        auto store = LocalStore::open(folder, secret);
        expect_slots(*store, parse_storage_key(stored_key));
        // Opening with a stored key fills the slots in memory only, with nothing written to disk.
        EXPECT_FALSE(std::filesystem::exists(folder)) << "opening creates nothing";
    }
}

TEST_F(LocalStoreTest, StoredTextsThatDoNotParseAreReplacedByANewLowerCaseKey)
{
    // Each row is unusable in a different way: one digit short, one digit too many, a non-hex
    // first character, and empty text.
    std::string const rows[] = { stored_key.substr(0, 63), stored_key + "0", "g" + stored_key.substr(1), "" };
    for (auto const& text : rows) {
        SCOPED_TRACE(text);
        auto secret = std::make_shared<MemorySecretStore>(text);
        auto store = LocalStore::open(folder, secret);
        expect_slots(*store, std::nullopt);
        unlock_storage(*store);
        auto written = secret->stored();
        ASSERT_TRUE(written);
        // The replacement must differ from the unusable text, hold only lower-case hex digits, and
        // be the key that every slot now holds.
        EXPECT_NE(*written, text);
        EXPECT_EQ(written->find_first_not_of("0123456789abcdef"), std::string::npos);
        expect_slots(*store, parse_storage_key(*written));
    }
}

TEST_F(LocalStoreTest, UnlockingAnUnlockedStoreTouchesNoSecureStorage)
{
    entry = std::make_shared<MemorySecretStore>(stored_key);
    auto store = LocalStore::open(folder, entry);
    // Counts are taken after open, so the comparison covers only what unlock_storage does on an
    // already filled store.
    auto before = entry->counts();
    unlock_storage(*store);
    auto after = entry->counts();
    EXPECT_EQ(after.reads, before.reads);
    EXPECT_EQ(after.writes, before.writes);
}

TEST_F(LocalStoreTest, AFailedReadKeepsTheStoredKeyAndTheStoreLocked)
{
    entry = std::make_shared<MemorySecretStore>(stored_key);
    // Reads now return an error instead of the key. Unlock must treat this as a failure, not as a
    // missing entry, and so must not write a new key over it.
    entry->fail_reads("Couldn't access platform secure storage: locked");
    auto store = LocalStore::open(folder, entry);
    unlock_storage(*store);
    expect_slots(*store, std::nullopt);
    EXPECT_EQ(entry->counts().writes, 0) << "a transient failure must not replace the key";
    EXPECT_EQ(entry->stored(), stored_key);

    // Once reads work again, a second unlock picks up the same stored key, showing the earlier
    // failure lost nothing.
    entry->fail_reads(std::nullopt);
    unlock_storage(*store);
    expect_slots(*store, parse_storage_key(stored_key));
}

TEST_F(LocalStoreTest, ARefusedNewKeyLeavesTheStoreLocked)
{
    // With an empty entry, unlock makes a key and tries one write. When that write fails, the key
    // must not be used, so the slots stay empty.
    entry->fail_writes("Platform secure storage failure: no");
    auto store = LocalStore::open(folder, entry);
    unlock_storage(*store);
    expect_slots(*store, std::nullopt);
    EXPECT_EQ(entry->counts().writes, 1);
}

TEST_F(LocalStoreTest, ClearErasesEverythingAndANewKeyCannotOpenOldFiles)
{
    auto store = LocalStore::open(folder, entry);
    unlock_storage(*store);
    ASSERT_TRUE(store->document().write_document("document"));
    std::filesystem::create_directories(store->media_folder());
    std::ofstream(store->media_folder() / "picture.bin") << "x";
    auto old_key = store->key().get();
    // The sealed document bytes are kept so they can be put back under the new key after clear.
    auto old_file = read_whole_file(store->document().file(), limits::sealed_file_bytes);
    ASSERT_TRUE(old_file && *old_file);

    clear_storage(*store);
    expect_slots(*store, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(entry->stored());

    unlock_storage(*store);
    auto new_key = store->key().get();
    ASSERT_TRUE(new_key && old_key);
    EXPECT_FALSE(*new_key == *old_key);
    std::filesystem::create_directories(folder);
    // Puts the old sealed bytes back at the document path. read_document must refuse them because
    // the new key differs from the one that sealed them.
    std::ofstream(store->document().file(), std::ios::binary).write(reinterpret_cast<char const*>((*old_file)->data()), static_cast<std::streamsize>((*old_file)->size()));
    EXPECT_EQ(store->document().read_document(), std::nullopt) << "a document sealed with the old key stays closed";
}

TEST_F(LocalStoreTest, ClearWithoutAFolderStillClearsSlotsAndKey)
{
    entry = std::make_shared<MemorySecretStore>(stored_key);
    auto store = LocalStore::open(folder, entry);
    // Removing the folder first shows that clear_storage does not need it to exist: the secret
    // entry is still deleted exactly once and the slots emptied.
    std::filesystem::remove_all(folder);
    clear_storage(*store);
    expect_slots(*store, std::nullopt);
    EXPECT_EQ(entry->counts().deletes, 1);
    EXPECT_FALSE(entry->stored());
}

TEST(ServerFolder, IsTheDigestOfTheBaseUrlText)
{
    auto one = server_folder_for("/data", "https://localhost:8443/");
    auto two = server_folder_for("/data", "https://example.test/");
    EXPECT_EQ(one.parent_path(), "/data");
    // A SHA-256 digest in hex is 64 characters, which is the length of the folder name.
    EXPECT_EQ(one.filename().string().size(), 64u);
    EXPECT_NE(one, two);
    EXPECT_EQ(one.filename().string(), sha256_hex("https://localhost:8443/"));
    // Without the trailing slash the text differs, and so does the digest, because nothing
    // normalises the URL before hashing.
    EXPECT_NE(one, server_folder_for("/data", "https://localhost:8443")) << "the digest is of the text with its slash";
}

}
