/*
 * Makes, parses and prints the store's key. `generate` and `parse_storage_key` build the bytes in
 * a local array and wipe it with OPENSSL_cleanse before returning, so the StorageKey, which wipes
 * itself when destroyed, holds the only copy.
 */
#include "storage/key.h"

#include "storage/crypto.h"
#include "util/verify.h"

#include <openssl/rand.h>

StorageKey StorageKey::generate()
{
    Bytes bytes;
    VERIFY(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1);
    StorageKey key { bytes };
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<StorageKey> parse_storage_key(std::string_view text)
{
    if (text.size() != StorageKey::size * 2)
        return std::nullopt;
    StorageKey::Bytes bytes;
    for (std::size_t i = 0; i < StorageKey::size; ++i) {
        int high = hex_digit(text[2 * i]);
        int low = hex_digit(text[2 * i + 1]);
        // A bad digit anywhere wipes the bytes already decoded before refusing.
        if (high < 0 || low < 0) {
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return std::nullopt;
        }
        // For example, "a3" gives high 10 and low 3, so the byte is 0xA3 (163).
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    StorageKey key { bytes };
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

Secret storage_key_text(StorageKey const& key)
{
    return Secret { to_hex(key.reveal()) };
}
