#include "storage/store.h"

#include "storage/crypto.h"
#include "storage/file.h"
#include "storage/outbox.h"

#include <string>
#include <system_error>

namespace {

// The queue files on disk while the store was locked could not be opened: a window that read its queue
// then was told nothing was stored, and its first write with the key would replace the file. Each is
// moved aside, under a name the buddy list's take still picks up ("outbox-" ... "-N.bin"), so that
// those sends are taken over rather than written over.
void set_aside_queue_files(std::filesystem::path const& folder)
{
    constexpr std::size_t name_length = std::string_view("outbox-").size() + 64 + std::string_view(".bin").size();
    auto listing = list_folder(folder);
    if (!listing)
        return;
    for (auto const& entry : *listing) {
        if (!entry || entry->size() != name_length || !entry->starts_with("outbox-") || !entry->ends_with(".bin"))
            continue;
        std::string stem = entry->substr(0, entry->size() - 4);
        for (int n = 1; n <= 1000; ++n) {
            auto aside = folder / (stem + "-" + std::to_string(n) + ".bin");
            std::error_code error;
            if (std::filesystem::exists(aside, error) || error)
                continue;
            std::filesystem::rename(folder / *entry, aside, error);
            break;
        }
    }
}

}

void HeldQueues::keep(std::string const& name, std::string text)
{
    std::lock_guard lock(m_mutex);
    m_queues.insert_or_assign(name, std::move(text));
}

void HeldQueues::drop(std::string const& name)
{
    std::lock_guard lock(m_mutex);
    m_queues.erase(name);
}

std::optional<std::string> HeldQueues::find(std::string const& name) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_queues.find(name);
    if (found == m_queues.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::string> HeldQueues::take_all()
{
    std::map<std::string, std::string> taken;
    {
        std::lock_guard lock(m_mutex);
        taken.swap(m_queues);
    }
    std::vector<std::string> texts;
    texts.reserve(taken.size());
    for (auto& [_, text] : taken)
        texts.push_back(std::move(text));
    return texts;
}

std::vector<std::string> HeldQueues::all() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (auto const& [_, text] : m_queues)
        texts.push_back(text);
    return texts;
}

std::map<std::string, std::string> HeldQueues::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_queues;
}

void HeldQueues::drop_if(std::function<bool(std::string const&)> const& given)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_queues, [&](auto const& item) { return given(item.second); });
}

void HeldQueues::drop_if_same(std::string const& name, std::string const& text)
{
    std::lock_guard lock(m_mutex);
    auto found = m_queues.find(name);
    if (found != m_queues.end() && found->second == text)
        m_queues.erase(found);
}

bool HeldQueues::any() const
{
    std::lock_guard lock(m_mutex);
    return !m_queues.empty();
}

LocalStore::LocalStore(std::filesystem::path server_folder, std::shared_ptr<SecretStore> key_entry, std::optional<StorageKey> key)
    : m_server_folder(std::move(server_folder))
    , m_document(m_server_folder / "messenger.bin", key)
    , m_media_key(key)
    , m_key_entry(std::move(key_entry))
    , m_key(key)
{
}

std::shared_ptr<LocalStore> LocalStore::open(std::filesystem::path server_folder, std::shared_ptr<SecretStore> key_entry)
{
    std::optional<StorageKey> key;
    if (auto stored = key_entry->read_secret_or_none())
        key = parse_storage_key(stored->reveal());
    return std::shared_ptr<LocalStore>(new LocalStore(std::move(server_folder), std::move(key_entry), std::move(key)));
}

std::filesystem::path server_folder_for(std::filesystem::path const& data_folder, std::string_view base_url_text)
{
    return data_folder / server_folder_name(base_url_text);
}

void unlock_storage(LocalStore& store)
{
    if (store.key().get())
        return;

    auto stored = store.key_entry().read_secret();
    // A read that failed says nothing about the item: making a new key now would orphan every sealed
    // file and queued send once storage answers again, so the store stays locked until the next try.
    if (!stored)
        return;

    std::optional<StorageKey> key;
    if (*stored)
        key = parse_storage_key((*stored)->reveal());
    if (!key) {
        auto fresh = StorageKey::generate();
        if (!store.key_entry().write_secret(storage_key_text(fresh)))
            return;
        key = fresh;
    }
    // Before the key is in place: until then a window's write stays in memory and cannot meet the files.
    set_aside_queue_files(store.server_folder());
    store.document().key_slot().set(key);
    store.media_key().set(key);
    store.key().set(key);
}

bool write_unwritten(LocalStore& store)
{
    bool document = store.document().write_unwritten();
    return write_held_queues(store) && document;
}

bool has_unwritten(LocalStore& store)
{
    return store.document().has_unwritten() || (store.key().get() && store.held_queues().any());
}

void clear_storage(LocalStore& store)
{
    store.document().clear_document();
    (void)store.held_queues().take_all();
    // Each of these waits for the write holding its slot, so that none is left under way when the folder goes.
    store.document().key_slot().set(std::nullopt);
    store.media_key().set(std::nullopt);
    store.key().set(std::nullopt);
    // Held in memory again by a write that ended just now.
    store.document().clear_document();
    (void)store.held_queues().take_all();
    std::error_code ignored;
    std::filesystem::remove_all(store.server_folder(), ignored);
    store.key_entry().delete_secret();
}
