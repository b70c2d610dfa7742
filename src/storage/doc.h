#pragma once

#include "error.h"
#include "storage/bytes.h"
#include "storage/key.h"

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace document_texts {
constexpr std::string_view too_big = "the cache is too big";
}

// One sealed text file. With a key it reads and writes the file; without one (locked) it keeps the text in memory.
class DocumentStore {
public:
    explicit DocumentStore(std::filesystem::path file, std::optional<StorageKey> key = std::nullopt);
    DocumentStore(DocumentStore const&) = delete;
    DocumentStore& operator=(DocumentStore const&) = delete;

    std::filesystem::path const& file() const { return m_file; }
    // The path a write goes through before it is renamed over the file.
    std::filesystem::path temporary_file() const;
    KeySlot& key_slot() { return m_key; }

    // The stored text; none when nothing is stored or the file does not open with the key.
    std::optional<std::string> read_document() const;
    // Stores `text`: sealed through a temporary file and a rename, or in memory while locked.
    // Fails with `os` "the cache is too big" above 20 MiB, or with the system's text when the file cannot be written.
    // The text is taken over (sealed where it lies), so a large one is never copied.
    Result<void> write_document(std::string text);
    // Drops the held text and deletes the file; failures are ignored.
    void clear_document();

private:
    std::filesystem::path m_file;
    KeySlot m_key;
    mutable std::shared_mutex m_held_mutex;
    std::optional<std::string> m_held;
};
