#include "storage/outbox.h"

#include "storage/crypto.h"
#include "storage/file.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <system_error>

namespace {

// Full default lower-casing (special casing and the final-sigma rule), independent of the user's locale.
std::string unicode_lower(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &wide_length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    status = U_ZERO_ERROR;
    std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
    u_strFromUTF8WithSub(wide.data(), wide_length, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        return std::string(text);

    status = U_ZERO_ERROR;
    int32_t lower_length = u_strToLower(nullptr, 0, wide.data(), wide_length, "root", &status);
    status = U_ZERO_ERROR;
    std::u16string lower(static_cast<std::size_t>(lower_length), u'\0');
    u_strToLower(lower.data(), lower_length, wide.data(), wide_length, "root", &status);
    if (U_FAILURE(status))
        return std::string(text);

    status = U_ZERO_ERROR;
    int32_t narrow_length = 0;
    u_strToUTF8(nullptr, 0, &narrow_length, lower.data(), lower_length, &status);
    status = U_ZERO_ERROR;
    std::string narrow(static_cast<std::size_t>(narrow_length), '\0');
    u_strToUTF8(narrow.data(), narrow_length, nullptr, lower.data(), lower_length, &status);
    if (U_FAILURE(status))
        return std::string(text);
    return narrow;
}

bool is_outbox_name(std::string_view name)
{
    return name.starts_with("outbox-") && name.ends_with(".bin");
}

}

std::string outbox_file_name(std::string_view peer)
{
    return "outbox-" + sha256_hex(unicode_lower(peer)) + ".bin";
}

Result<void> outbox_write(LocalStore& store, std::string_view peer, std::string text)
{
    std::string name = outbox_file_name(peer);
    if (text != "[]" && text.size() > limits::document_bytes)
        return std::unexpected(AppError::os_error(std::string(document_texts::too_big)));
    // The store's key is held for the whole write: an erase waits for it rather than meet it halfway.
    return store.key().while_held([&](std::optional<StorageKey> const& key) -> Result<void> {
        if (!key) {
            // Locked, the queue is kept in memory rather than lost: the buddy list takes it all the same.
            if (text == "[]")
                store.held_queues().drop(name);
            else
                store.held_queues().keep(name, std::move(text));
            return {};
        }
        DocumentStore queue { store.server_folder() / name, key };
        if (text == "[]") {
            store.held_queues().drop(name);
            return remove_file(queue.file());
        }
        auto written = queue.write_document(std::move(text));
        if (written) {
            // The file now holds the newest queue; one kept in memory is older.
            store.held_queues().drop(name);
            return written;
        }
        // Refused by the disk: kept here, so that only the end of the whole app could lose it.
        if (auto refused = queue.take_unwritten())
            store.held_queues().keep(name, std::move(*refused));
        return written;
    });
}

Result<std::optional<std::string>> outbox_read(LocalStore& store, std::string_view peer)
{
    std::string name = outbox_file_name(peer);
    // A queue kept in memory is newer than the file: a write that works drops it.
    if (auto held = store.held_queues().find(name))
        return held;
    auto key = store.key().get();
    if (!key)
        return std::optional<std::string>();
    DocumentStore queue { store.server_folder() / name, key };
    return queue.read_document();
}

Result<std::vector<std::string>> list_queues_in(std::filesystem::path const& folder, StorageKey const& key, std::span<ListedEntry const> listing)
{
    std::vector<std::string> texts;
    for (auto const& entry : listing) {
        if (!entry || !is_outbox_name(*entry))
            continue;
        DocumentStore queue { folder / *entry, key };
        auto text = queue.read_document();
        if (!text)
            return std::unexpected(text.error());
        if (*text)
            texts.push_back(std::move(**text));
        else
            // Read, and it does not open with the key: no key will ever open it.
            queue.clear_document();
    }
    return texts;
}

Result<std::vector<std::string>> outbox_list(LocalStore& store)
{
    auto key = store.key().get();
    std::vector<std::string> texts = store.held_queues().all();
    if (!key)
        return texts;
    auto listing = list_folder(store.server_folder());
    if (!listing) {
        if (listing.error() == std::errc::no_such_file_or_directory)
            return texts;
        return std::unexpected(AppError::io_error(listing.error()));
    }
    auto listed = list_queues_in(store.server_folder(), *key, *listing);
    if (!listed)
        return std::unexpected(listed.error());
    for (auto& text : *listed)
        texts.push_back(std::move(text));
    return texts;
}

Result<void> outbox_release(LocalStore& store, std::span<std::string const> texts)
{
    auto given = [&](std::string const& text) { return std::ranges::find(texts, text) != texts.end(); };
    store.held_queues().drop_if(given);
    return store.key().while_held([&](std::optional<StorageKey> const& key) -> Result<void> {
        if (!key)
            return {};
        auto listing = list_folder(store.server_folder());
        if (!listing)
            return listing.error() == std::errc::no_such_file_or_directory ? Result<void>() : std::unexpected(AppError::io_error(listing.error()));
        Result<void> first_failure;
        for (auto const& entry : *listing) {
            if (!entry || !is_outbox_name(*entry))
                continue;
            auto file = store.server_folder() / *entry;
            auto text = DocumentStore(file, key).read_document();
            Result<void> step;
            if (!text)
                step = std::unexpected(text.error());
            else if (*text && given(**text))
                step = remove_file(file);
            if (!step && first_failure)
                first_failure = step;
        }
        return first_failure;
    });
}

bool write_held_queues(LocalStore& store)
{
    return store.key().while_held([&](std::optional<StorageKey> const& key) {
        // Locked, the queues are kept in memory by design; the key brings the next try.
        if (!key)
            return true;
        bool all_written = true;
        for (auto& [name, text] : store.held_queues().entries()) {
            DocumentStore queue { store.server_folder() / name, key };
            if (queue.write_document(text))
                store.held_queues().drop_if_same(name, text);
            else
                all_written = false;
        }
        return all_written;
    });
}
