#include "storage/outbox.h"

#include "storage/crypto.h"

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

Result<void> outbox_write(LocalStore& store, std::string_view peer, std::string_view text)
{
    auto key = store.key().get();
    if (!key)
        return {};
    DocumentStore queue { store.server_folder() / outbox_file_name(peer), key };
    if (text == "[]") {
        queue.clear_document();
        return {};
    }
    return queue.write_document(text);
}

std::vector<std::string> outbox_take(LocalStore& store)
{
    std::vector<std::string> texts;
    auto key = store.key().get();
    if (!key)
        return texts;
    std::error_code error;
    std::filesystem::directory_iterator listing { store.server_folder(), error };
    if (error)
        return texts;
    for (auto it = std::filesystem::begin(listing); it != std::filesystem::end(listing); it.increment(error)) {
        if (error)
            break;
        std::error_code type_error;
        if (it->is_directory(type_error))
            continue;
        if (!is_outbox_name(it->path().filename().native()))
            continue;
        DocumentStore queue { it->path(), key };
        if (auto text = queue.read_document())
            texts.push_back(std::move(*text));
        queue.clear_document();
    }
    return texts;
}
