// The media cache on disk: records, file names, look-ups and the prune.
#include "net/media.h"
#include "storage/crypto.h"
#include "storage/file.h"
#include "storage/media.h"
#include "storage/media_prune.h"
#include "storage/store.h"

#include "async.h"
#include "media_support.h"
#include "platform/memory/secret_store_memory.h"
#include "service_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>
#include <set>
#include <thread>

namespace {

// Folder reads that fail on purpose, as a damaged or remote file system fails them: while a fault is
// set, the reads from the `from`-th entry on ("." and ".." not counted) take their entry and fail with
// EIO, `count` of them one after another. The swallowed names are kept, so a test knows what the
// listing never showed.
struct ListingFault {
    // The position of the first entry to fail, counted from 1: the count is raised before it is
    // compared, so with from = 1 the very first real entry is swallowed.
    int from = 0;
    int count = 0;
    // Real entries read while this fault is set, both the returned and the swallowed ones. A fresh
    // copy of the fault starts it at zero.
    int seen = 0;
    std::vector<std::string> swallowed;
};
// While this is null, the readdir below passes every entry through. A test points it at a local
// fault only around one prune and sets it back to null before that fault goes out of scope.
ListingFault* listing_fault = nullptr;

} // namespace

// Every listing of this program reads through here: the program's own and the standard library's.
extern "C" struct dirent* readdir(DIR* folder)
{
    // RTLD_NEXT finds the next definition of readdir after this one, the C library's, so the real
    // listing still happens underneath. The function-local static makes the lookup run once, on
    // the first call.
    static auto const system_readdir = reinterpret_cast<struct dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
    for (;;) {
        struct dirent* entry = system_readdir(folder);
        // End of listing, no fault, and the "." and ".." entries pass through uncounted, so `from`
        // and `count` refer only to the names a listing would report.
        if (!entry || !listing_fault || entry->d_name == std::string_view(".") || entry->d_name == std::string_view(".."))
            return entry;
        ListingFault& fault = *listing_fault;
        // With from = 2 and count = 2, the entry seen first is returned, the second and third are
        // swallowed, and the fourth on are returned again.
        if (++fault.seen < fault.from || fault.seen >= fault.from + fault.count)
            return entry;
        fault.swallowed.push_back(entry->d_name);
        // A null entry with errno set is how readdir reports a failed read rather than the end of
        // the folder.
        errno = EIO;
        return nullptr;
    }
}

namespace {

using namespace std::chrono_literals;

// The encoded record is one byte of type length, the type, then the body. For "image/png" with a
// 6-byte body that is 1 + 9 + 6 = 16 bytes, with 9 in the first byte. The 255-byte type is the
// longest whose length fits that byte.
TEST(MediaRecordTest, RoundTripsAndRefusesMalformedPlaintext)
{
    for (auto const& record : std::initializer_list<MediaRecord> {
             { "image/png", std::string("\x89PNG\0\1", 6) },
             { "", "" },
             { "image/gif; x=\"y\"", "" },
             { std::string(255, 't'), "body" },
         }) {
        SCOPED_TRACE(record.content_type);
        auto plain = encode_media_record(record);
        EXPECT_EQ(plain.size(), 1 + record.content_type.size() + record.body.size());
        EXPECT_EQ(static_cast<std::uint8_t>(plain[0]), record.content_type.size());
        EXPECT_EQ(decode_media_record(plain), record);
    }
    struct Row {
        std::string name;
        std::string plaintext;
    };
    // "\x05" and "abcd" are separate literals because a, b, c and d are hex digits that the escape
    // would otherwise swallow. That row claims 5 type bytes where only 4 follow.
    for (auto const& row : std::vector<Row> {
             { "empty", "" },
             { "shorter than its type length", "\x05" "abcd" },
             { "a type that is not UTF-8", "\x01\x80" },
             { "a type with a surrogate", "\x03\xed\xa0\x80" },
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(decode_media_record(row.plaintext));
    }
}

TEST(MediaCachePathTest, NamesTheFileByTheDigestOfTheMediaPath)
{
    std::filesystem::path dir = "/cache/media";
    // SHA-256 of "abc".
    EXPECT_EQ(media_cache_path(dir, "abc"), dir / "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.bin");
    // The query and the letter case both go into the digest, so each of these pairs names two
    // different files.
    EXPECT_NE(media_cache_path(dir, "/gifs/a"), media_cache_path(dir, "/gifs/a?size=full"));
    EXPECT_NE(media_cache_path(dir, "/gifs/a"), media_cache_path(dir, "/gifs/A"));
}

TEST(MediaPathTest, TakesOnlyEncodedPathsOfTheThreeMediaKinds)
{
    struct Row {
        std::string request_path;
        std::optional<std::string> media_path;
    };
    // The accepted rows show that extra leading slashes are dropped, that an empty name after the
    // kind's slash is taken, and that decoded UTF-8 names are kept. The refused rows show that a
    // path left unencoded fails, that the kind must be spelled exactly in lower case with its
    // trailing slash, and that "%FF", which decodes to invalid UTF-8, fails.
    for (auto const& row : std::vector<Row> {
             { scheme_path_of("/api/messenger/pictures/p1"), "/pictures/p1" },
             { scheme_path_of("/api/messenger/avatars/a"), "/avatars/a" },
             { scheme_path_of("/api/messenger/gifs/g?size=full"), "/gifs/g?size=full" },
             { "//" + scheme_path_of("/api/messenger/gifs/g").substr(1), "/gifs/g" },
             { scheme_path_of("/api/messenger/gifs/"), "/gifs/" },
             // A "%" without two hexadecimal digits stays as it is.
             { scheme_path_of("/api/messenger/pictures/") + "%zz%4", "/pictures/%zz%4" },
             { scheme_path_of("/api/messenger/pictures/caf\xc3\xa9"), "/pictures/caf\xc3\xa9" },
             { "/api/messenger/pictures/p1", std::nullopt },
             { "/%2Fapi%2fmessenger/pictures/p1", "/pictures/p1" },
             { scheme_path_of("/api/messenger/pictures"), std::nullopt },
             { scheme_path_of("/api/messenger/Pictures/p1"), std::nullopt },
             { scheme_path_of("/api/messengers/pictures/p1"), std::nullopt },
             { scheme_path_of("/api/messenger/me"), std::nullopt },
             { scheme_path_of("/api/messenger/pictures/") + "%FF", std::nullopt },
             { "", std::nullopt },
             { "/", std::nullopt },
         }) {
        SCOPED_TRACE(row.request_path);
        EXPECT_EQ(media_path_of(row.request_path), row.media_path);
    }
}

TEST(MediaAnswerTest, CarriesTheHeadersOfItsKind)
{
    auto picture = media_response("image/webp", "bytes");
    EXPECT_EQ(picture.status, 200u);
    EXPECT_EQ(picture.content_type(), "image/webp");
    // 31536000 is 365 × 86400 seconds, so a fetched picture is cached by the page for a year.
    EXPECT_EQ(header_pairs(picture), (std::vector<std::pair<std::string, std::string>> {
                                         { "content-type", "image/webp" },
                                         { "cache-control", "max-age=31536000, immutable" },
                                         { "access-control-allow-origin", "*" },
                                         { "x-content-type-options", "nosniff" },
                                     }));
    auto status = status_response(404);
    EXPECT_EQ(status.status, 404u);
    EXPECT_EQ(status.content_type(), "");
    EXPECT_TRUE(status.body.empty());
    EXPECT_EQ(header_pairs(status), (std::vector<std::pair<std::string, std::string>> { { "access-control-allow-origin", "*" } }));
}

// The cache has a 1000-byte limit over a "media" folder that nothing creates up front. It reads
// its key from `slot`, so a test changes or clears the key through the slot.
struct MediaCacheTest : ::testing::Test {
    TempDir folder;
    KeySlot slot { StorageKey::generate() };
    MediaCache cache { folder.path() / "media", slot, 1000 };
};

TEST_F(MediaCacheTest, StoresSealedAndLooksUp)
{
    MediaRecord record { "image/png; q=1", "picture bytes" };
    EXPECT_TRUE(cache.store("/pictures/p", record));
    EXPECT_EQ(cache.lookup("/pictures/p"), record);
    EXPECT_FALSE(cache.lookup("/pictures/q"));
    // One stored path makes exactly one file, and a missed lookup creates nothing.
    EXPECT_EQ(files_in(cache.dir()), 1u);

    // Another key opens nothing; the file stays for the fetch to overwrite.
    slot.set(StorageKey::generate());
    EXPECT_FALSE(cache.lookup("/pictures/p"));
    EXPECT_TRUE(std::filesystem::exists(media_cache_path(cache.dir(), "/pictures/p")));
}

TEST_F(MediaCacheTest, NothingIsReadOrWrittenWhileLocked)
{
    ASSERT_TRUE(cache.store("/avatars/a", { "image/png", "x" }));
    // An empty slot stands for locked storage.
    slot.set(std::nullopt);
    EXPECT_FALSE(cache.lookup("/avatars/a"));
    EXPECT_FALSE(cache.store("/avatars/b", { "image/png", "y" }));
    EXPECT_EQ(files_in(cache.dir()), 1u);
}

TEST_F(MediaCacheTest, ALongTypeIsNotCached)
{
    // 256 does not fit the record's one-byte type length, so the store is refused before the
    // folder is even made.
    EXPECT_FALSE(cache.store("/gifs/g", { std::string(256, 'x'), "y" }));
    EXPECT_FALSE(std::filesystem::exists(cache.dir()));
}

TEST_F(MediaCacheTest, AFolderThatCannotBeMadeIsNoFailure)
{
    // A regular file already sits where the folder would go, so creating the folder fails. The
    // store must report false rather than throw.
    write_text_file(folder.path() / "media", "a file where the folder should be");
    EXPECT_FALSE(cache.store("/gifs/g", { "image/gif", "y" }));
}

TEST_F(MediaCacheTest, ALookUpRefreshesTheModificationTimeOnlyOfAFileThatOpens)
{
    ASSERT_TRUE(cache.store("/pictures/p", { "image/png", "x" }));
    auto file = media_cache_path(cache.dir(), "/pictures/p");
    // The prune deletes the oldest modification times first. A lookup that opens the file sets its
    // time to now, so media in use survives, while a file that no longer opens keeps its old time
    // and ages out.
    set_modification_time(file, 1'000'000'000);
    auto before = std::time(nullptr);
    ASSERT_TRUE(cache.lookup("/pictures/p"));
    EXPECT_GE(modification_time(file), before);

    set_modification_time(file, 1'000'000'000);
    slot.set(StorageKey::generate());
    EXPECT_FALSE(cache.lookup("/pictures/p"));
    EXPECT_EQ(modification_time(file), 1'000'000'000);
}

// A folder of files with chosen sizes and modification times.
struct PruneTest : ::testing::Test {
    TempDir folder;
    KeySlot slot;
    std::filesystem::path dir = folder.path() / "media";

    void SetUp() override { std::filesystem::create_directories(dir); }

    std::filesystem::path add(std::string const& name, std::size_t size, std::time_t modified)
    {
        auto file = dir / name;
        write_text_file(file, std::string(size, 'x'));
        // The time is set after writing, since the write itself would set the time to now.
        set_modification_time(file, modified);
        return file;
    }
    std::set<std::string> names() const
    {
        std::set<std::string> left;
        for (auto const& entry : std::filesystem::directory_iterator(dir))
            left.insert(entry.path().filename().string());
        return left;
    }
    // Each call builds a fresh cache with the given byte limit and returns how many files were
    // deleted.
    std::size_t prune(std::uint64_t limit) const { return prune_media_cache(MediaCache(dir, slot, limit)); }
};

TEST_F(PruneTest, KeepsAFolderAtTheLimitAndDeletesTheOldestAboveIt)
{
    // The three files total 1000 bytes. A limit of 1000 keeps all of them. At 999, deleting
    // old.bin (400) leaves 600.
    add("old.bin", 400, 1000);
    add("middle.bin", 300, 2000);
    add("new.bin", 300, 3000);
    EXPECT_EQ(prune(1000), 0u);
    EXPECT_EQ(names(), (std::set<std::string> { "old.bin", "middle.bin", "new.bin" }));
    EXPECT_EQ(prune(999), 1u);
    EXPECT_EQ(names(), (std::set<std::string> { "middle.bin", "new.bin" }));
    // Down to at most the limit, oldest first, and no further.
    add("refreshed.bin", 500, 4000);
    // Adding 500 bytes makes 1100. middle.bin goes, leaving 800, still over 600; then new.bin
    // goes, leaving 500, and the prune stops.
    EXPECT_EQ(prune(600), 2u);
    EXPECT_EQ(names(), (std::set<std::string> { "refreshed.bin" }));
}

TEST_F(PruneTest, TheUnitsOfTimeBelowASecondCount)
{
    add("a.bin", 10, 1000);
    // The third argument is nanoseconds, so a.bin is 0.8 s newer than b.bin although both share
    // the same second. The 20 bytes over a 10-byte limit lose only b.bin.
    set_modification_time(dir / "a.bin", 1000, 900'000'000);
    add("b.bin", 10, 1000);
    set_modification_time(dir / "b.bin", 1000, 100'000'000);
    EXPECT_EQ(prune(10), 1u);
    EXPECT_EQ(names(), (std::set<std::string> { "a.bin" }));
}

TEST_F(PruneTest, LinksAndFoldersAreNeitherCountedNorDeleted)
{
    TempDir outside;
    auto target = outside.path() / "big.bin";
    write_text_file(target, std::string(5000, 'x'));
    std::filesystem::create_symlink(target, dir / "link.bin");
    std::filesystem::create_directory(dir / "sub");
    write_text_file(dir / "sub" / "inner.bin", std::string(5000, 'x'));
    // If folders were candidates, "sub" with its time of 1 would be the oldest entry, and the 5000
    // bytes behind it or behind the link would push the total far over 100.
    set_modification_time(dir / "sub", 1);
    add("file.bin", 100, 1000);

    EXPECT_EQ(prune(100), 0u);
    EXPECT_EQ(prune(99), 1u);
    EXPECT_EQ(names(), (std::set<std::string> { "link.bin", "sub" }));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "inner.bin"));
}

// All five files share one time. Over a 300-byte limit two must go, and the test expects them to
// be the first two in directory order.
TEST_F(PruneTest, EqualTimesKeepTheListingOrder)
{
    for (auto name : { "a.bin", "b.bin", "c.bin", "d.bin", "e.bin" })
        add(name, 100, 5000);
    std::vector<std::string> listed;
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        listed.push_back(entry.path().filename().string());

    EXPECT_EQ(prune(300), 2u);
    EXPECT_EQ(names(), (std::set<std::string>(listed.begin() + 2, listed.end())));
}

// Each row lists five 100-byte files of equal age and prunes to 0, so every file the listing
// reports is deleted.
TEST_F(PruneTest, AnEntryThatCannotBeReadIsPassedOverAndTheRestIsPruned)
{
    struct Row {
        char const* name;
        ListingFault fault;
        std::size_t deleted;
    };
    Row const rows[] = {
        { "the first entry fails", { .from = 1, .count = 1 }, 4 },
        { "two entries in the middle fail", { .from = 2, .count = 2 }, 3 },
        // A folder whose reads go on failing ends the listing; what came before is still pruned.
        { "every read from the second on fails", { .from = 2, .count = 1'000'000 }, 1 },
    };
    std::set<std::string> const all = { "a.bin", "b.bin", "c.bin", "d.bin", "e.bin" };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        for (auto const& name : all)
            add(name, 100, 5000);
        // The fault is copied per row so that `seen` and `swallowed` start fresh. `listing_fault`
        // is cleared before this copy goes out of scope.
        ListingFault fault = row.fault;
        listing_fault = &fault;
        std::size_t deleted = prune(0);
        listing_fault = nullptr;
        EXPECT_EQ(deleted, row.deleted);
        // Only the swallowed files survive each row, and `add` overwrites them at the start of the
        // next one.
        EXPECT_EQ(names().size(), all.size() - row.deleted);
        // What the listing could not read is neither counted nor deleted.
        for (auto const& name : fault.swallowed)
            EXPECT_TRUE(names().contains(name)) << name;
    }
}

TEST_F(PruneTest, AMissingFolderIsNothingToDo)
{
    std::filesystem::remove(dir);
    EXPECT_EQ(prune(0), 0u);
}

TEST(PruneFilesTest, AFileThatCannotBeDeletedStaysCounted)
{
    // The file info is built with its time as whole seconds and a zero sub-second part, then the
    // size, then the name.
    auto file = [](std::string name, std::uint64_t size, std::time_t at) {
        return CacheFileInfo { { at, 0 }, size, name };
    };
    std::vector<std::string> tried;
    // The remover records every attempt in order and fails only for "stuck".
    auto remover = [&](std::filesystem::path const& path) {
        tried.push_back(path.string());
        return path != "stuck";
    };
    // 1000 bytes against a limit of 600: "stuck" (300) stays, so "old" (200) and "mid" (200) go instead.
    auto deleted = prune_files({ file("new", 300, 40), file("stuck", 300, 10), file("mid", 200, 30), file("old", 200, 20) }, 600, remover);
    EXPECT_EQ(deleted, 2u);
    EXPECT_EQ(tried, (std::vector<std::string> { "stuck", "old", "mid" }));

    tried.clear();
    // The files run out before the total is within the limit.
    EXPECT_EQ(prune_files({ file("stuck", 900, 10), file("small", 100, 20) }, 500, remover), 1u);
    EXPECT_EQ(tried, (std::vector<std::string> { "stuck", "small" }));
}

TEST(PruneTaskTest, RunsAtOnceAndAgainAfterEachPause)
{
    TempDir folder;
    auto store = LocalStore::open(folder.path(), std::make_shared<MemorySecretStore>());
    std::filesystem::create_directories(store->media_folder());
    auto big = store->media_folder() / "big.bin";
    // One byte over the limit, written sparse so the test does not fill the disk.
    {
        std::ofstream out(big, std::ios::binary);
        // Seeking to offset limit and writing one byte gives a file of limit + 1 bytes whose gap
        // takes no disk blocks.
        out.seekp(static_cast<std::streamoff>(limits::media_cache_bytes));
        out.put('x');
    }
    Runtime runtime { 2 };
    // Cancelled and waited for at the end.
    BackgroundTask task { runtime, prune_task(store, 50ms) };

    // The test polls for up to ten seconds rather than relying on the task's timing.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::exists(big) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(std::filesystem::exists(big)) << "waited for the first run to delete the file over the limit";

    // A later run sees a file written after the first one.
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(limits::media_cache_bytes));
        out.put('x');
    }
    deadline = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::exists(big) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(std::filesystem::exists(big)) << "waited for a later run";
}

}
