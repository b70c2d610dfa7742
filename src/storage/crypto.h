#pragma once

#include "paths.h"
#include "storage/bytes.h"
#include "storage/key.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sealed {
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
}

// What a sealing puts around the ciphertext: the nonce in front of it and the tag behind it.
struct SealedEnds {
    std::array<std::uint8_t, sealed::nonce_size> nonce;
    std::array<std::uint8_t, sealed::tag_size> tag;
};

// Seals `text` under `key` where it lies, turning it into the ciphertext; the sealed file is the
// nonce, then `text`, then the tag. For a caller that owns a large text and needs no copy of it.
SealedEnds seal_in_place(StorageKey const& key, std::span<std::uint8_t> text);

// Seals `plaintext` under `key`: a fresh 12-byte nonce, the AES-256-GCM ciphertext, the 16-byte tag.
ByteBuffer encrypt(StorageKey const& key, std::span<std::uint8_t const> plaintext);
ByteBuffer encrypt(StorageKey const& key, std::string_view plaintext);

// Opens a sealed file; none when it is too short, of another key, damaged or was never sealed.
std::optional<ByteBuffer> decrypt(StorageKey const& key, std::span<std::uint8_t const> sealed);
// Opens a sealed file straight into a text (its bytes unchecked), as `decrypt` does.
std::optional<std::string> decrypt_text(StorageKey const& key, std::span<std::uint8_t const> sealed);
// Opens the sealed file held in `sealed` where it lies, so that no second buffer of its size is
// needed: true when it opened, and `sealed` then holds the plaintext (its bytes unchecked); false
// (and `sealed` emptied) as `decrypt` answers none.
bool open_in_place(StorageKey const& key, std::string& sealed);

// Two lower-case hexadecimal digits per byte, in order.
std::string to_hex(std::span<std::uint8_t const> bytes);

// The SHA-256 digest of `data` (its hexadecimal text is `sha256_hex` of paths.h).
std::array<std::uint8_t, 32> sha256(std::string_view data);
