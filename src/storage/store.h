#pragma once

#include "platform/secret_store.h"
#include "storage/doc.h"
#include "storage/key.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace limits {
// The size the media prune keeps the media folder within.
constexpr std::uint64_t media_cache_bytes = 500ull * 1024 * 1024;
}

// The conversation queues written while the store is locked, by outbox file name: they live in memory
// only, until the buddy list takes them or the store is cleared.
class HeldQueues {
public:
    // Keeps `text` as the queue of `name`, replacing what was kept for it.
    void keep(std::string const& name, std::string text);
    // Forgets the queue of `name`.
    void drop(std::string const& name);
    // A copy of the queue kept for `name`, if any; it stays kept.
    std::optional<std::string> find(std::string const& name) const;
    // Hands every kept queue over and forgets them all.
    std::vector<std::string> take_all();
    // A copy of every kept queue, in name order; they stay kept.
    std::vector<std::string> all() const;
    // A copy of every kept queue with its name.
    std::map<std::string, std::string> entries() const;
    // Forgets every kept queue whose text `given` answers true for.
    void drop_if(std::function<bool(std::string const&)> const& given);
    // Forgets the queue of `name` if it still is `text` (a newer one stays).
    void drop_if_same(std::string const& name, std::string const& text);
    // Whether any queue is kept.
    bool any() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_queues;
};

// The encrypted local store of one service origin: the cached document, the outbox files, the media
// folder and the storage key, kept in three key slots (document, media, the store's own).
class LocalStore {
public:
    // Builds the store of `server_folder`; a valid key already in `key_entry` unlocks it at once.
    // Creates no folder and no file.
    static std::shared_ptr<LocalStore> open(std::filesystem::path server_folder, std::shared_ptr<SecretStore> key_entry);

    LocalStore(LocalStore const&) = delete;
    LocalStore& operator=(LocalStore const&) = delete;

    std::filesystem::path const& server_folder() const { return m_server_folder; }
    std::filesystem::path media_folder() const { return m_server_folder / "media"; }
    DocumentStore& document() { return m_document; }
    // The media cache's key slot.
    KeySlot& media_key() { return m_media_key; }
    // The store's own key slot: none while locked.
    KeySlot& key() { return m_key; }
    SecretStore& key_entry() { return *m_key_entry; }
    HeldQueues& held_queues() { return m_held_queues; }

private:
    LocalStore(std::filesystem::path server_folder, std::shared_ptr<SecretStore> key_entry, std::optional<StorageKey> key);

    std::filesystem::path m_server_folder;
    DocumentStore m_document;
    KeySlot m_media_key;
    std::shared_ptr<SecretStore> m_key_entry;
    KeySlot m_key;
    HeldQueues m_held_queues;
};

// The per-server folder: the data folder joined with the SHA-256 (hexadecimal) of the base URL's text.
std::filesystem::path server_folder_for(std::filesystem::path const& data_folder, std::string_view base_url_text);

// Gives the store its key: the stored one, or a new one when none is stored or it does not parse.
// When secure storage cannot be read or refuses the new key, the store stays locked. Queue files the
// locked store could not open are moved aside for the buddy list's take, never written over.
void unlock_storage(LocalStore& store);

// Tries again the writes the disk refused (the document and the queues kept in memory); answers
// whether nothing is left unwritten.
bool write_unwritten(LocalStore& store);

// Whether a write the disk refused is waiting to be tried again (queues kept while locked wait for the key, not for room).
bool has_unwritten(LocalStore& store);

// Locks the store and erases it: the document, the queues held in memory, the whole server folder and
// the stored key. A write under way finishes first, so the erase takes what it wrote; one begun after
// finds the store locked.
void clear_storage(LocalStore& store);
