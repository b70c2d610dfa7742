// A writer killed at any moment leaves the document as it was before the write or as the write made it.
#include "kill_at_random.h"
#include "storage/doc.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

// The writer and the reader share this key, so the reader can open whatever any killed writer
// sealed.
StorageKey crash_key()
{
    StorageKey::Bytes bytes;
    bytes.fill(0x5a);
    return StorageKey { bytes };
}

// Version `n` of the document: big enough that a write takes a while, different in every version.
std::string version(std::uint64_t n)
{
    std::string text = "{\"version\":" + std::to_string(n) + ",\"pad\":\"";
    // The padding is 96 KiB plus (n % 7) * 4 KiB of one letter chosen by n % 26. For example, n =
    // 8 gives 98304 + 4096 = 102400 copies of 'i'.
    text.append(96 * 1024 + (n % 7) * 4096, static_cast<char>('a' + n % 26));
    text += "\"}";
    return text;
}

std::optional<std::uint64_t> version_of(std::string const& text)
{
    // The number is taken from between the first ':' and the first ','.
    auto start = text.find(':');
    auto end = text.find(',');
    if (start == std::string::npos || end == std::string::npos)
        return std::nullopt;
    auto n = std::stoull(text.substr(start + 1, end - start - 1));
    // The whole text is rebuilt from that number and compared, so a torn or mixed document is not
    // taken for a version.
    if (text != version(n))
        return std::nullopt;
    return n;
}

TEST(DocumentCrash, KilledWriterLeavesTheOldOrTheNewDocument)
{
    TempDir dir;
    auto file = dir.path() / "messenger.bin";
    DocumentStore reader { file, crash_key() };
    // Version 0 is written first, so a readable document exists before any writer is killed.
    ASSERT_TRUE(reader.write_document(version(0)));

    kill_writer_at_random_moments(
        KilledWriter {
            .make_writer = [file] {
                // Each writer is a fresh store on the same file. The shared_ptr lets the returned
                // lambda own it.
                auto writer = std::make_shared<DocumentStore>(file, crash_key());
                return [writer](std::uint64_t n) { return bool(writer->write_document(version(n))); };
            },
            .stored_version = [&reader]() -> std::expected<std::uint64_t, std::string> {
                auto text = reader.read_document();
                if (!text)
                    return std::unexpected("the document could not be read: " + text.error().message);
                if (!*text)
                    return std::unexpected("the document no longer opens");
                auto found = version_of(**text);
                if (!found)
                    return std::unexpected("the document is not one that was written");
                return *found;
            },
        },
        300, std::chrono::microseconds(3000));
}

}
