/*
 * Tests DocumentStore, which holds one text document. Without a key it keeps the text in memory
 * only. With a key it seals the text into a file private to the user, writes it through a
 * temporary file beside it, and reads back only files that open and are UTF-8. The cases cover the
 * size limit, switching the key, files that do not open, clearing, failed writes that keep the old
 * file, and the size cap of read_whole_file. The last case checks the UTF-8 check on its own.
 */
#include "storage/crypto.h"
#include "storage/doc.h"
#include "storage/file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

StorageKey test_key(std::uint8_t fill)
{
    StorageKey::Bytes bytes;
    bytes.fill(fill);
    return StorageKey { bytes };
}

struct DocumentStoreTest : ::testing::Test {
    TempDir dir;
    // The "server" folder does not exist yet, so a keyed write must create it.
    std::filesystem::path file = dir.path() / "server" / "messenger.bin";
};

TEST_F(DocumentStoreTest, FreshStoreReadsNothingAndAWriteReadsBackLockedAndUnlocked)
{
    DocumentStore locked { file };
    EXPECT_EQ(locked.read_document(), std::nullopt);
    ASSERT_TRUE(locked.write_document("{\"held\":1}"));
    EXPECT_EQ(locked.read_document(), "{\"held\":1}");
    EXPECT_FALSE(std::filesystem::exists(file)) << "a locked store keeps the text in memory only";

    DocumentStore unlocked { file, test_key(1) };
    EXPECT_EQ(unlocked.read_document(), std::nullopt);
    ASSERT_TRUE(unlocked.write_document("{\"cached\":true}"));
    EXPECT_EQ(unlocked.read_document(), "{\"cached\":true}");
    EXPECT_TRUE(std::filesystem::exists(file));
    // No temporary file is left after a successful write.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "server" / "messenger.tmp"));
    auto sealed = read_whole_file(file, limits::sealed_file_bytes);
    ASSERT_TRUE(sealed && *sealed);
    // The file is the text's 15 bytes plus 28 of sealing.
    EXPECT_EQ((*sealed)->size(), std::string_view("{\"cached\":true}").size() + 28);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // 0077 masks the group and other bits, so all of them must be clear.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "sealed files are private to the user";
}

TEST_F(DocumentStoreTest, TwentyMebibytesAreKeptAndOneByteMoreIsRefused)
{
    for (bool with_key : { false, true }) {
        SCOPED_TRACE(with_key ? "unlocked" : "locked");
        // Both modes are tried, so the limit holds for the in-memory text too.
        DocumentStore store { file, with_key ? std::optional(test_key(2)) : std::nullopt };
        std::string exact(limits::document_bytes, 'a');
        ASSERT_TRUE(store.write_document(exact));
        std::string over(limits::document_bytes + 1, 'b');
        auto refused = store.write_document(over);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), AppError::os_error("the cache is too big"));
        // The text before the refused write is still what a read answers.
        EXPECT_EQ(store.read_document(), exact) << "a refused write changes nothing";
    }
}

TEST_F(DocumentStoreTest, TextHeldWhileLockedIsNotWhatAnUnlockedStoreReads)
{
    DocumentStore store { file };
    ASSERT_TRUE(store.write_document("held"));
    // With a key, reads go to the file only, so the text held in memory is not seen. Removing the
    // key shows it again, and clear_document drops it.
    store.key_slot().set(test_key(3));
    EXPECT_EQ(store.read_document(), std::nullopt) << "with a key only the file counts";
    store.key_slot().set(std::nullopt);
    EXPECT_EQ(store.read_document(), "held");
    store.clear_document();
    EXPECT_EQ(store.read_document(), std::nullopt);
}

TEST_F(DocumentStoreTest, FilesThatDoNotOpenReadAsNothing)
{
    DocumentStore writer { file, test_key(4) };
    ASSERT_TRUE(writer.write_document("old key's text"));
    DocumentStore other_key { file, test_key(5) };
    // Another key reads nothing rather than an error.
    EXPECT_EQ(other_key.read_document(), std::nullopt);

    // Sealed but not UTF-8.
    auto sealed = encrypt(test_key(4), std::string_view("\xff\xfe"));
    // This file opens with the writer's key, so it is refused only for not being UTF-8.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char const*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    EXPECT_EQ(writer.read_document(), std::nullopt);

    std::ofstream(file, std::ios::binary | std::ios::trunc) << "never sealed, long enough to hold a tag";
    EXPECT_EQ(writer.read_document(), std::nullopt);
}

TEST_F(DocumentStoreTest, ClearDeletesTheFileAndToleratesItsAbsence)
{
    DocumentStore store { file, test_key(6) };
    store.clear_document();
    ASSERT_TRUE(store.write_document("text"));
    store.clear_document();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(store.read_document(), std::nullopt);
}

TEST_F(DocumentStoreTest, FailedWritesReportTheSystemTextAndKeepTheOldFile)
{
    DocumentStore store { file, test_key(7) };
    ASSERT_TRUE(store.write_document("old"));

    // The temporary path is taken by a folder, so the temporary file cannot be written.
    std::filesystem::create_directory(store.temporary_file());
    auto failed = store.write_document("new");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::os);
    // The error message is the system's text for EISDIR, the error from opening a folder for
    // writing.
    EXPECT_EQ(failed.error().message, std::error_code(EISDIR, std::system_category()).message());
    EXPECT_EQ(DocumentStore(file, test_key(7)).read_document(), "old") << "the file stays as it was";
    // The failed write still replaced the text in memory, while the file kept the old one.
    EXPECT_EQ(store.read_document(), "new") << "the refused text is kept in memory";
    // Removing the folder lets the temporary path be used again.
    std::filesystem::remove(store.temporary_file());

    // The folder cannot be made because a file stands where it should be.
    std::ofstream(dir.path() / "blocked") << "x";
    // A file stands where the parent folder should be, so creating the folder fails.
    DocumentStore blocked { dir.path() / "blocked" / "messenger.bin", test_key(7) };
    auto no_folder = blocked.write_document("text");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind, ErrorKind::os);
    EXPECT_FALSE(no_folder.error().message.empty());
}

TEST_F(DocumentStoreTest, AWriteTheDiskCannotHoldKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    DocumentStore store { file, test_key(8) };
    ASSERT_TRUE(store.write_document("old"));

    // A file-size limit stands in for a full disk: the temporary file's write fails part-way.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that going past the limit gives EFBIG instead of ending the process. A
    // 64-byte limit is below the 4096 + 28 bytes of the sealed file.
    auto saved_signal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failed = store.write_document(std::string(4096, 'n'));
    // The limit and the signal are restored before any ASSERT, so a failing assertion cannot leave
    // them set for later cases.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, saved_signal);

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AppError::os_error(std::error_code(EFBIG, std::system_category()).message()));
    EXPECT_EQ(DocumentStore(file, test_key(8)).read_document(), "old");
    // The part-written temporary file is removed after the failure.
    EXPECT_FALSE(std::filesystem::exists(store.temporary_file())) << "no part-written file is left behind";
    ASSERT_TRUE(store.write_document("new")) << "room again: the next write goes";
    EXPECT_EQ(store.read_document(), "new");
}

// A file of `size` bytes that takes no room on disk.
void make_sparse_file(std::filesystem::path const& file, std::uintmax_t size)
{
    std::filesystem::create_directories(file.parent_path());
    // The ofstream truncates any file left by the previous row to zero bytes before it is resized.
    std::ofstream { file };
    std::filesystem::resize_file(file, size);
}

TEST_F(DocumentStoreTest, FilesOverTheLimitAreRefusedByTheirSize)
{
    struct Row {
        char const* name;
        std::uintmax_t size;
        bool read;
    };
    // This cap is chosen for the test and is separate from the document's own limit.
    constexpr std::size_t limit = 4096;
    Row const rows[] = {
        { "empty", 0, true },
        { "one byte under the limit", limit - 1, true },
        { "at the limit", limit, true },
        { "one byte over", limit + 1, false },
        // Read into memory before the size is looked at, this one would take a terabyte.
        { "a terabyte", std::uintmax_t(1) << 40, false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        make_sparse_file(file, row.size);
        // The outer result reports I/O errors. An empty inner value means the file was refused for
        // its size.
        auto bytes = read_whole_file(file, limit);
        ASSERT_TRUE(bytes);
        ASSERT_EQ(bytes->has_value(), row.read);
        if (*bytes) {
            EXPECT_EQ((*bytes)->size(), row.size);
        }
    }

    // The document's own limit: the largest text the store keeps, sealed.
    DocumentStore store { file, test_key(8) };
    // One byte more than the largest sealed document: the store reads nothing rather than failing.
    make_sparse_file(file, limits::document_bytes + 28 + 1);
    EXPECT_EQ(store.read_document(), std::nullopt);
    make_sparse_file(file, std::uintmax_t(1) << 40);
    EXPECT_EQ(store.read_document(), std::nullopt);
}

TEST_F(DocumentStoreTest, TemporaryFileReplacesTheExtension)
{
    DocumentStore store { dir.path() / "outbox-ab.bin" };
    // Only the extension changes, and the temporary file stays in the same folder.
    EXPECT_EQ(store.temporary_file(), dir.path() / "outbox-ab.tmp");
}

TEST(Utf8, AcceptsWellFormedTextOnly)
{
    struct Row {
        char const* name;
        std::string text;
        bool valid;
    };
    // The later rows place ASCII runs of 8 and 16 bytes before, around and across bad or split
    // characters, so the answer must hold wherever the bad bytes sit relative to those runs.
    Row const rows[] = {
        { "ASCII", "plain", true },
        { "two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true },
        { "lone continuation", "\x80", false },
        { "overlong slash", "\xc0\xaf", false },
        { "overlong three bytes", "\xe0\x80\xaf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "truncated", "\xe2\x82", false },
        { "whole ASCII words, then a bad byte", "0123456789abcdef\xff", false },
        { "ASCII words around a character", "01234567\xc3\xa9" "01234567", true },
        { "a bad byte inside the first word", "0123\x80" "567890123", false },
        { "a character cut at the end of a word", "0123456\xe2" "\x82" "01234567", false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_valid_utf8({ reinterpret_cast<std::uint8_t const*>(row.text.data()), row.text.size() }), row.valid);
    }
}

}
