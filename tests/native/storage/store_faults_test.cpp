// The store when the system fails it: reads that fail, writes the disk refuses, removals that must
// survive a power loss, and an erase that meets a write.
#include "platform/memory/secret_store_memory.h"
#include "storage/crypto.h"
#include "storage/doc.h"
#include "storage/file.h"
#include "storage/media.h"
#include "storage/outbox.h"
#include "storage/retry.h"
#include "storage/store.h"
#include "temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// What the store asks the system to remove and to flush, in order, as "unlink <path>" and
// "fsync <path>": the calls below stand in for the C library's and pass each one on.
namespace {
// The mutex guards both the log and the switch, since store calls can come from another thread, as
// in the erase test.
std::mutex calls_mutex;
std::vector<std::string> calls;
// Off by default, so only calls inside a test's recorded window are kept; TearDown turns it off
// again.
bool recording = false;

void record(std::string call)
{
    std::lock_guard lock(calls_mutex);
    if (recording)
        calls.push_back(std::move(call));
}

// Reads the descriptor's path from /proc/self/fd, so a flush is logged by the file or folder it
// was made on; any error logs "?".
std::string path_of_descriptor(int fd)
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? "?" : path.string();
}
}

// Defined with C linkage in the test binary, this takes the place of the C library's fsync, logs
// the call and then makes the system call directly so it does not call itself.
extern "C" int fsync(int fd)
{
    record("fsync " + path_of_descriptor(fd));
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int unlink(char const* path)
{
    record(std::string("unlink ") + path);
    // unlinkat with AT_FDCWD and no flags removes the path as unlink does, relative paths
    // resolving against the current directory.
    return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

namespace {

struct StoreFaultsTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<MemorySecretStore> entry = std::make_shared<MemorySecretStore>();
    std::shared_ptr<LocalStore> store = LocalStore::open(dir.path() / "server", entry);

    void SetUp() override { unlock_storage(*store); }
    // The write hook and the log are reset so no test leaks them into the next.
    void TearDown() override
    {
        storage_hooks::write_begun = nullptr;
        std::lock_guard lock(calls_mutex);
        recording = false;
        calls.clear();
    }

    std::filesystem::path queue_file(std::string_view peer) const { return store->server_folder() / outbox_file_name(peer); }
};

// Runs `probe` in a child process whose every file descriptor is taken, and answers its exit status:
// the probe's own checks, without the parent losing its descriptors.
int with_no_descriptor_left(std::function<int()> const& probe)
{
    pid_t child = ::fork();
    if (child == 0) {
        // Only the soft limit drops, to 64, so the loop below soon runs out; opening /dev/null
        // until it fails leaves no descriptor for the probe.
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
        }
        ::_exit(probe());
    }
    int status = 0;
    // A failed fork, a failed wait or a child killed by a signal answer -1, which a passing
    // check's expected 0 never matches.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(StoreFaultsTest, AReadThatFailsIsAnErrorNeverNothingStoredAndRemovesNothing)
{
    ASSERT_TRUE(store->document().write_document("{\"v\":1}"));
    ASSERT_TRUE(outbox_write(*store, "ann", "[\"a\"]"));

    struct Row {
        char const* name;
        std::function<bool()> fails;
    };
    Row const rows[] = {
        { "the document", [&] { return !store->document().read_document(); } },
        { "a window's queue", [&] { return !outbox_read(*store, "ann"); } },
        { "the buddy list's listing of the queues", [&] { return !outbox_list(*store); } },
        { "a release", [&] { return !outbox_release(*store, std::vector<std::string> { "[\"a\"]" }); } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // With no descriptor free, opening the file fails; the child exits 0 only if the call
        // reports that failure instead of empty.
        EXPECT_EQ(with_no_descriptor_left([&] { return row.fails() ? 0 : 1; }), 0) << "answered as if it could read";
        EXPECT_TRUE(std::filesystem::exists(queue_file("ann"))) << "nothing that could not be read is removed";
    }
    // Back in the parent, with descriptors free, both still read as written.
    EXPECT_EQ(store->document().read_document(), "{\"v\":1}");
    EXPECT_EQ(outbox_read(*store, "ann"), "[\"a\"]");
}

TEST_F(StoreFaultsTest, SomethingElseInTheFilesPlaceIsAReadErrorAndItsQueueIsNotTaken)
{
    // A directory where the document file belongs makes the read fail, unlike a missing file.
    std::filesystem::create_directories(store->document().file());
    EXPECT_FALSE(store->document().read_document());
    std::filesystem::create_directories(queue_file("bob"));
    EXPECT_FALSE(outbox_read(*store, "bob"));
    // The listing fails as a whole rather than skipping that queue, and the directory stays.
    EXPECT_FALSE(outbox_list(*store));
    EXPECT_TRUE(std::filesystem::is_directory(queue_file("bob")));
    // Missing is still nothing stored.
    EXPECT_EQ(outbox_read(*store, "cy"), std::nullopt);
}

// A file-size limit stands in for a full disk while `work` runs.
template<typename Work>
auto with_a_full_disk(Work&& work)
{
    // The soft file-size limit drops to 40 bytes so any write past that fails; ignoring SIGXFSZ
    // makes the write return an error instead of ending the process. Both are restored before the
    // result is returned.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto saved_signal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 40;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto result = work();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_signal);
    return result;
}

TEST_F(StoreFaultsTest, WhatTheDiskRefusesIsHeldReadBackAndWrittenOnceThereIsRoom)
{
    // Both texts pass 100 bytes, well over the 40-byte limit, so writing them fails.
    std::string const document = "{\"v\":1,\"lines\":\"" + std::string(100, 'd') + "\"}";
    std::string const queue = "[\"" + std::string(100, 'q') + "\"]";
    ASSERT_FALSE(with_a_full_disk([&] { return store->document().write_document(document); })) << "the page still hears it failed";
    ASSERT_FALSE(with_a_full_disk([&] { return outbox_write(*store, "ann", queue); }));
    EXPECT_FALSE(std::filesystem::exists(store->document().file()));
    EXPECT_FALSE(std::filesystem::exists(queue_file("ann")));

    EXPECT_EQ(store->document().read_document(), document) << "a read sees the held text";
    EXPECT_EQ(outbox_read(*store, "ann"), queue);
    EXPECT_EQ(outbox_list(*store), std::vector<std::string> { queue }) << "the buddy list takes a held queue over too";

    EXPECT_FALSE(with_a_full_disk([&] { return write_unwritten(*store); })) << "still no room: still held";
    EXPECT_EQ(store->document().read_document(), document);
    EXPECT_TRUE(write_unwritten(*store)) << "room again";
    // A fresh DocumentStore over the same file and key reads only the disk, so this shows the held
    // text was written.
    EXPECT_EQ(DocumentStore(store->document().file(), store->key().get()).read_document(), document) << "on disk now";
    EXPECT_EQ(DocumentStore(queue_file("ann"), store->key().get()).read_document(), queue);
    EXPECT_EQ(outbox_list(*store), std::vector<std::string> { queue }) << "once, not held and on disk";

    // A later write that works replaces what was held; an empty queue drops it.
    ASSERT_FALSE(with_a_full_disk([&] { return outbox_write(*store, "bob", queue); }));
    // The empty write succeeds while that queue is only held and drops it, so write_unwritten has
    // nothing of it left to write.
    ASSERT_TRUE(outbox_write(*store, "bob", "[]"));
    EXPECT_EQ(outbox_read(*store, "bob"), std::nullopt);
    EXPECT_TRUE(write_unwritten(*store));
    EXPECT_FALSE(std::filesystem::exists(queue_file("bob"))) << "a queue emptied is not brought back";
}

TEST_F(StoreFaultsTest, WhatIsHeldIsWrittenOnTheRetrysWaitWithNoPageWriting)
{
    using namespace std::chrono_literals;
    boost::asio::io_context io;
    // The retry runs on the io_context's executor with durations of 5 ms and 20 ms; after_command
    // starts it, and it runs only while io is run.
    auto retry = UnwrittenRetry::create(io.get_executor(), store, 5ms, 20ms);
    ASSERT_FALSE(with_a_full_disk([&] { return outbox_write(*store, "ann", "[\"" + std::string(100, 'a') + "\"]"); }));
    retry->after_command();
    // The first tries still meet the full disk, and the retry goes on after them.
    with_a_full_disk([&] { return io.run_for(40ms); });
    EXPECT_FALSE(std::filesystem::exists(queue_file("ann")));
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    // Polls in 10 ms slices for up to 5 s, so the test does not hang on the retry's exact timing.
    while (!std::filesystem::exists(queue_file("ann")) && std::chrono::steady_clock::now() < deadline)
        io.run_for(10ms);
    EXPECT_TRUE(std::filesystem::exists(queue_file("ann"))) << "written by a retry within 5 s of the room coming back";
    EXPECT_FALSE(has_unwritten(*store));
}

TEST_F(StoreFaultsTest, AReleaseRemovesOnlyAQueueStillAsListed)
{
    ASSERT_TRUE(outbox_write(*store, "ann", "[1]"));
    ASSERT_TRUE(outbox_write(*store, "bob", "[2]"));
    // This queue is only held, yet the listing counts it, making three.
    ASSERT_FALSE(with_a_full_disk([&] { return outbox_write(*store, "cy", "[\"" + std::string(100, 'c') + "\"]"); }));
    auto listed = outbox_list(*store);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    ASSERT_TRUE(outbox_write(*store, "bob", "[2,3]")) << "the window writes again after the listing";
    // The release gets the old listing; the queue rewritten since stays, while the unchanged file
    // and the held queue go.
    ASSERT_TRUE(outbox_release(*store, *listed));
    EXPECT_FALSE(std::filesystem::exists(queue_file("ann")));
    EXPECT_EQ(outbox_read(*store, "bob"), "[2,3]") << "a newer queue than the one taken stays";
    EXPECT_EQ(outbox_read(*store, "cy"), std::nullopt) << "the held one goes too";
    EXPECT_EQ(outbox_list(*store), std::vector<std::string> { "[2,3]" });
}

TEST_F(StoreFaultsTest, EveryRemovalIsFlushedInItsFolderAfterTheUnlink)
{
    ASSERT_TRUE(outbox_write(*store, "ann", "[1]"));
    ASSERT_TRUE(outbox_write(*store, "bob", "[2]"));
    ASSERT_TRUE(store->document().write_document("{}"));
    // canonical resolves links, so the folder matches the path /proc reports in the log.
    auto folder = std::filesystem::canonical(store->server_folder()).string();
    struct Row {
        char const* name;
        std::filesystem::path file;
        std::function<void()> remove;
    };
    Row const rows[] = {
        { "a queue emptied", queue_file("ann"), [&] { ASSERT_TRUE(outbox_write(*store, "ann", "[]")); } },
        { "a queue released", queue_file("bob"), [&] { ASSERT_TRUE(outbox_release(*store, std::vector<std::string> { "[2]" })); } },
        { "the document cleared", store->document().file(), [&] { store->document().clear_document(); } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard lock(calls_mutex);
            calls.clear();
            // The log is cleared and switched on under the lock, so it records just this row's
            // removal.
            recording = true;
        }
        row.remove();
        // Held to the end of the row, so no other thread can add to the log while it is checked.
        std::lock_guard lock(calls_mutex);
        recording = false;
        EXPECT_FALSE(std::filesystem::exists(row.file));
        auto unlinked = std::ranges::find(calls, "unlink " + row.file.string());
        ASSERT_NE(unlinked, calls.end());
        // Searching from the unlink onward requires the folder flush to come after the removal.
        EXPECT_NE(std::find(unlinked, calls.end(), "fsync " + folder), calls.end()) << "the folder is flushed after the removal";
    }
}

TEST_F(StoreFaultsTest, AnEraseDuringAWriteWaitsForItAndLeavesNothingStored)
{
    struct Row {
        char const* name;
        std::function<void()> write;
    };
    Row const rows[] = {
        { "the document", [&] { (void)store->document().write_document(std::string(2 * 1024 * 1024, 'd')); } },
        { "a window's queue", [&] { (void)outbox_write(*store, "ann", "[1]"); } },
        { "a picture", [&] { (void)media_cache_of(*store).store("/api/messenger/pictures/p", { "image/png", "png" }); } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(store->document().write_document("{}"));
        std::future<void> erase;
        // Runs as a write reaches the disk. It unsets itself so only the first write fires it,
        // starts the erase on another thread, then waits up to 300 ms while the write is still
        // under way.
        storage_hooks::write_begun = [&](std::filesystem::path const&) {
            storage_hooks::write_begun = nullptr;
            erase = std::async(std::launch::async, [&] { clear_storage(*store); });
            erase.wait_for(std::chrono::milliseconds(300));
        };
        row.write();
        // An invalid future means the hook never ran.
        ASSERT_TRUE(erase.valid()) << "the write reached the disk";
        ASSERT_EQ(erase.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the erase ended";
        EXPECT_FALSE(std::filesystem::exists(store->server_folder())) << "the erased store's folder stays gone";
        EXPECT_EQ(store->document().read_document(), std::nullopt);
        EXPECT_EQ(outbox_list(*store), std::vector<std::string> {});
        // Unlocked again so the next row starts with a usable store.
        unlock_storage(*store);
    }
}

}
