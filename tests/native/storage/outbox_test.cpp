/*
 * Tests the per-peer outbox queues a LocalStore keeps. Each queue's file is named by hashing the
 * fully lower-cased peer name, and writing an empty queue deletes it. A take-over lists every
 * queue and then releases it. While the store is locked, queues live in memory and are handed over
 * once. Files sealed with another key, unreadable listing entries and files that are not queues
 * are skipped or left as each test shows.
 */
#include "platform/memory/secret_store_memory.h"
#include "storage/crypto.h"
#include "storage/outbox.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

// Each test gets a fresh folder, an in-memory secret store and a LocalStore over dir/server; SetUp
// unlocks it so writes reach the disk.
struct OutboxTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<MemorySecretStore> entry = std::make_shared<MemorySecretStore>();
    std::shared_ptr<LocalStore> store = LocalStore::open(dir.path() / "server", entry);

    void SetUp() override { unlock_storage(*store); }

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        // With the error_code overload a folder that does not exist yet yields an empty list
        // instead of throwing.
        std::error_code ignored;
        for (auto const& item : std::filesystem::directory_iterator(store->server_folder(), ignored))
            names.push_back(item.path().filename().string());
        // Sorted so results compare against fixed vectors whatever order the directory gives.
        std::ranges::sort(names);
        return names;
    }
};

// The buddy list's take-over as the store sees it: every queue listed, then given back once stored elsewhere.
std::vector<std::string> take_over(LocalStore& store)
{
    // On a failed listing the EXPECT fails the test and an empty list comes back, so the release
    // is never given a missing value.
    auto listed = outbox_list(store);
    EXPECT_TRUE(listed);
    if (!listed)
        return {};
    // The release is what removes the listed queues, so a second take_over must find nothing.
    EXPECT_TRUE(outbox_release(store, *listed));
    return *listed;
}

TEST(OutboxName, LowerCasesFullyBeforeHashing)
{
    struct Row {
        char const* name;
        std::string peer;
        std::string same_as;
    };
    Row const rows[] = {
        { "ASCII letter case", "Alice", "alice" },
        { "accented capital", "\xc3\x89MILE", "\xc3\xa9mile" },
        { "final sigma", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82" },
        { "dotted capital I expands", "\xc4\xb0", "i\xcc\x87" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Each name must hash as its lower-cased form, including the row where lower-casing makes
        // one character into two code points.
        EXPECT_EQ(outbox_file_name(row.peer), "outbox-" + sha256_hex(row.same_as) + ".bin");
    }
    // Case is folded but whitespace is kept, so a trailing space names another file.
    EXPECT_NE(outbox_file_name("alice "), outbox_file_name("alice")) << "no trimming";
}

TEST_F(OutboxTest, PeersDifferingInCaseShareOneFileAndEmptyQueueDeletesIt)
{
    ASSERT_TRUE(outbox_write(*store, "Alice", "[{\"id\":1}]"));
    ASSERT_TRUE(outbox_write(*store, "alice", "[{\"id\":2}]"));
    // Writes differing only in case leave one file, the later replacing the earlier.
    EXPECT_EQ(files(), std::vector<std::string> { outbox_file_name("alice") });
    ASSERT_TRUE(outbox_write(*store, "alice ", "[{\"id\":3}]"));
    EXPECT_EQ(files().size(), 2u);

    // An empty queue under yet another case deletes the shared file, leaving only the
    // trailing-space one.
    ASSERT_TRUE(outbox_write(*store, "ALICE", "[]"));
    EXPECT_EQ(files(), std::vector<std::string> { outbox_file_name("alice ") });
    EXPECT_TRUE(outbox_write(*store, "nobody", "[]")) << "an empty queue for a peer without a file";
}

TEST_F(OutboxTest, TakeAnswersEveryQueueOnceAndLeavesOtherFiles)
{
    ASSERT_TRUE(outbox_write(*store, "bob", "[\"b\"]"));
    ASSERT_TRUE(outbox_write(*store, "carol", "[\"c\"]"));
    ASSERT_TRUE(store->document().write_document("{}"));
    // "outbox-" is 7 characters and the hash 64, so the first 71 drop ".bin"; this stray .tmp file
    // is no queue and take-over must leave it.
    std::ofstream(store->server_folder() / (outbox_file_name("dave").substr(0, 71) + ".tmp")) << "partial";
    std::filesystem::create_directories(store->media_folder());

    auto taken = take_over(*store);
    std::ranges::sort(taken);
    EXPECT_EQ(taken, (std::vector<std::string> { "[\"b\"]", "[\"c\"]" }));
    auto left = files();
    EXPECT_TRUE(std::ranges::none_of(left, [](auto const& name) { return name.ends_with(".bin") && name.starts_with("outbox-"); }));
    EXPECT_EQ(left.size(), 3u) << "messenger.bin, the temporary file and media stay";
    EXPECT_TRUE(take_over(*store).empty());
}

TEST_F(OutboxTest, QueueSealedUnderAnOldKeyIsDeletedAndNotAnswered)
{
    // A key of all nines differs from the one unlock_storage set, so the store cannot open this
    // file; take-over deletes it without answering it.
    StorageKey::Bytes bytes;
    bytes.fill(9);
    DocumentStore old { store->server_folder() / outbox_file_name("erin"), StorageKey { bytes } };
    ASSERT_TRUE(old.write_document("[\"old\"]"));
    EXPECT_TRUE(take_over(*store).empty());
    EXPECT_TRUE(files().empty());
}

TEST_F(OutboxTest, LockedStoreKeepsQueuesInMemoryUntilTheyAreTaken)
{
    ASSERT_TRUE(outbox_write(*store, "frank", "[1]"));
    // clear_storage locks the store: from here writes are kept in memory and the server folder is
    // never created.
    clear_storage(*store);
    EXPECT_TRUE(outbox_write(*store, "frank", "[2]"));
    EXPECT_TRUE(outbox_write(*store, "FRANK", "[3]")) << "the same queue, by the same rule as its file";
    EXPECT_TRUE(outbox_write(*store, "gina", "[4]"));
    // An empty queue drops the one kept for that peer, so it adds nothing to the take.
    EXPECT_TRUE(outbox_write(*store, "gina", "[]"));
    auto refused = outbox_write(*store, "hal", std::string(limits::document_bytes + 1, 'x'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::os_error("the cache is too big"));
    EXPECT_FALSE(std::filesystem::exists(store->server_folder())) << "nothing reaches the disk while locked";

    // The three writes before fold to one queue and the last, [3], wins; the other peer's queue
    // was emptied.
    EXPECT_EQ(take_over(*store), std::vector<std::string> { "[3]" });
    EXPECT_TRUE(take_over(*store).empty()) << "a queue is handed over once";

    // Kept while locked, taken after the store unlocked, together with the files written since.
    ASSERT_TRUE(outbox_write(*store, "ivy", "[5]"));
    ASSERT_TRUE(outbox_write(*store, "jo", "[6]"));
    // The second peer's [6] is still only in memory here; its write after unlocking, [8], goes to
    // a file and replaces it, so the take is [5], [7], [8].
    unlock_storage(*store);
    ASSERT_TRUE(outbox_write(*store, "kim", "[7]"));
    ASSERT_TRUE(outbox_write(*store, "jo", "[8]"));
    auto taken = take_over(*store);
    std::ranges::sort(taken);
    EXPECT_EQ(taken, (std::vector<std::string> { "[5]", "[7]", "[8]" })) << "a newer file replaces the queue kept before";

    // Sign-out drops what is kept.
    clear_storage(*store);
    ASSERT_TRUE(outbox_write(*store, "lee", "[9]"));
    clear_storage(*store);
    EXPECT_TRUE(take_over(*store).empty());
}

TEST_F(OutboxTest, AQueueFileALockedStoreCouldNotOpenIsTakenOverNotWrittenOverOnceItUnlocks)
{
    ASSERT_TRUE(outbox_write(*store, "ann", "[\"earlier\"]"));
    // A later start that cannot read the key from secure storage: locked, with the file on disk.
    entry->fail_reads("the keyring does not answer");
    auto later = LocalStore::open(store->server_folder(), entry);
    EXPECT_EQ(outbox_read(*later, "ann"), std::nullopt) << "the file does not open without the key";
    // The locked store keeps this queue in memory and leaves the file on disk alone.
    ASSERT_TRUE(outbox_write(*later, "ann", "[\"mine\"]"));
    entry->fail_reads(std::nullopt);
    unlock_storage(*later);
    ASSERT_TRUE(later->key().get());
    EXPECT_EQ(outbox_read(*later, "ann"), "[\"mine\"]") << "what the window kept, not the file it never saw";
    // The window writes again with the key, knowing only its own queue.
    ASSERT_TRUE(outbox_write(*later, "ann", "[\"mine\",\"newer\"]"));
    // Both the queue the earlier start left and the one written since come back, so writing under
    // the key did not replace the file it never read.
    auto taken = take_over(*later);
    std::ranges::sort(taken);
    EXPECT_EQ(taken, (std::vector<std::string> { "[\"earlier\"]", "[\"mine\",\"newer\"]" }));
    EXPECT_TRUE(files().empty());
}

TEST_F(OutboxTest, TakeSkipsEntriesThatCannotBeReadAndGoesOn)
{
    ASSERT_TRUE(outbox_write(*store, "mia", "[\"m\"]"));
    ASSERT_TRUE(outbox_write(*store, "ned", "[\"n\"]"));
    auto key = store->key().get();
    ASSERT_TRUE(key);
    // An io_error entry stands for a directory entry that could not be read; handing
    // list_queues_in the listing directly places failures between real names.
    auto unreadable = std::unexpected(std::make_error_code(std::errc::io_error));
    std::vector<ListedEntry> const listing = {
        unreadable,
        outbox_file_name("mia"),
        unreadable,
        unreadable,
        std::string("messenger.bin"),
        outbox_file_name("ned"),
    };
    // messenger.bin is no queue name and the failed entries are skipped; the two queues come back
    // in listing order.
    EXPECT_EQ(list_queues_in(store->server_folder(), *key, listing), (std::vector<std::string> { "[\"m\"]", "[\"n\"]" }));
    EXPECT_EQ(files().size(), 2u) << "listed, the queues stay";

    auto names = list_folder(dir.path());
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<ListedEntry> { std::string("server") }) << "the listing leaves out . and ..";
    // A missing folder is a failed listing, not an empty one.
    EXPECT_FALSE(list_folder(dir.path() / "missing"));
}

TEST_F(OutboxTest, OversizeQueueIsRefusedWithTheCacheText)
{
    auto refused = outbox_write(*store, "gina", std::string(limits::document_bytes + 1, 'x'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::os_error("the cache is too big"));
    EXPECT_TRUE(files().empty());
}

TEST_F(OutboxTest, TakeOnAStoreWithoutAFolderIsEmpty)
{
    // No write has made the server folder yet; its absence is an empty take, not an error.
    EXPECT_TRUE(take_over(*store).empty());
}

}
