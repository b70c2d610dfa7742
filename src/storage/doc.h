#pragma once

#include "error.h"
#include "storage/bytes.h"
#include "storage/key.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace document_texts {
constexpr std::string_view too_big = "the cache is too big";
}

namespace storage_hooks {
// Called with the file once a write holds its key and before it touches the disk. Empty in the app;
// tests set it to make something happen at exactly that moment.
inline std::function<void(std::filesystem::path const&)> write_begun;
}

// Seals `text` under `key` and replaces `file` with it through `temporary`. The text is sealed where it
// lies; when the write fails it is opened again, so the caller still has its plaintext to keep.
Result<void> write_sealed_text(StorageKey const& key, std::filesystem::path const& file, std::filesystem::path const& temporary, std::string& text);

// One sealed text file. With a key it reads and writes the file; without one (locked) it keeps the text
// in memory. A text the disk refused is kept in memory too, read back in place of the file, until a
// write works.
class DocumentStore {
public:
    explicit DocumentStore(std::filesystem::path file, std::optional<StorageKey> key = std::nullopt);
    DocumentStore(DocumentStore const&) = delete;
    DocumentStore& operator=(DocumentStore const&) = delete;

    std::filesystem::path const& file() const { return m_file; }
    // The path a write goes through before it is renamed over the file.
    std::filesystem::path temporary_file() const;
    KeySlot& key_slot() { return m_key; }

    // The stored text: a refused text kept in memory, else the file's; none when nothing is stored or
    // the file does not open with the key; an error when the file could not be read.
    Result<std::optional<std::string>> read_document() const;
    // Stores `text`: sealed through a temporary file and a rename, or in memory while locked.
    // Fails with `os` "the cache is too big" above 20 MiB, or with the system's text when the file cannot
    // be written; the text is then kept in memory until a write works.
    // The text is taken over (sealed where it lies), so a large one is never copied.
    Result<void> write_document(std::string text);
    // Writes again the text the disk refused, if any; answers whether nothing is left unwritten.
    bool write_unwritten();
    // Whether a text the disk refused waits to be written.
    bool has_unwritten() const;
    // Hands over the text the disk refused, if any, and forgets it.
    std::optional<std::string> take_unwritten();
    // Drops the held and refused texts, deletes the file and flushes its folder; failures are ignored.
    void clear_document();

private:
    Result<void> write_with(std::optional<StorageKey> const& key, std::string text);

    std::filesystem::path m_file;
    KeySlot m_key;
    mutable std::shared_mutex m_held_mutex;
    std::optional<std::string> m_held;
    std::optional<std::string> m_unwritten;
};
