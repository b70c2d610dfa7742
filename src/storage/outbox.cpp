#include "storage/outbox.h"

#include "storage/crypto.h"
#include "storage/file.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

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
    auto key = store.key().get();
    if (!key) {
        // Locked, the queue is kept in memory rather than lost: the buddy list takes it all the same.
        if (text == "[]") {
            store.held_queues().drop(name);
            return {};
        }
        if (text.size() > limits::document_bytes)
            return std::unexpected(AppError::os_error(std::string(document_texts::too_big)));
        store.held_queues().keep(name, std::move(text));
        return {};
    }
    DocumentStore queue { store.server_folder() / name, key };
    if (text == "[]") {
        queue.clear_document();
        store.held_queues().drop(name);
        return {};
    }
    auto written = queue.write_document(std::move(text));
    // The file now holds the newest queue; one kept from a locked time is older.
    if (written)
        store.held_queues().drop(name);
    return written;
}

std::optional<std::string> outbox_read(LocalStore& store, std::string_view peer)
{
    std::string name = outbox_file_name(peer);
    // A queue kept while the store was locked is newer than the file: a write with the key drops it.
    if (auto held = store.held_queues().find(name))
        return held;
    auto key = store.key().get();
    if (!key)
        return std::nullopt;
    DocumentStore queue { store.server_folder() / name, key };
    return queue.read_document();
}

std::vector<std::string> take_listed_queues(std::filesystem::path const& folder, StorageKey const& key, std::span<ListedEntry const> listing)
{
    std::vector<std::string> texts;
    for (auto const& entry : listing) {
        if (!entry || !is_outbox_name(*entry))
            continue;
        DocumentStore queue { folder / *entry, key };
        if (auto text = queue.read_document())
            texts.push_back(std::move(*text));
        queue.clear_document();
    }
    return texts;
}

std::vector<std::string> outbox_take(LocalStore& store)
{
    auto key = store.key().get();
    std::vector<std::string> texts = store.held_queues().take_all();
    if (!key)
        return texts;
    auto listing = list_folder(store.server_folder());
    if (!listing)
        return texts;
    for (auto& text : take_listed_queues(store.server_folder(), *key, *listing))
        texts.push_back(std::move(text));
    return texts;
}
