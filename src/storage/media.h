#pragma once

#include "storage/bytes.h"
#include "storage/key.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class LocalStore;

namespace limits {
// The longest content type a media record holds; a longer one is served but not cached.
constexpr std::size_t media_type_bytes = 255;
// The largest media file the cache opens: a body of the largest size the store keeps, its type and
// the type's length byte, sealed. A larger file is refused by its size, before it is read.
constexpr std::size_t media_file_bytes = sealed_file_bytes + 1 + media_type_bytes;
}

// A picture as the media cache keeps it: the content type exactly as the service sent it, and the bytes.
struct MediaRecord {
    std::string content_type;
    std::string body;

    bool operator==(MediaRecord const&) const = default;
};

// The record's plaintext: one byte L, L bytes of content type, then the body. The type must be at
// most 255 bytes long.
std::string encode_media_record(MediaRecord const& record);

// Splits a record's plaintext; none when it is empty, shorter than its type length says, or its
// type is not UTF-8.
std::optional<MediaRecord> decode_media_record(std::string_view plaintext);

// The cache file of `media_path`: `dir` / (SHA-256 of the path, in hex) + ".bin".
std::filesystem::path media_cache_path(std::filesystem::path const& dir, std::string_view media_path);

// The encrypted media cache of one service: its folder, the key slot it seals with (none while the
// store is locked) and the size the prune keeps the folder within. A view: the slot belongs to the store.
class MediaCache {
public:
    MediaCache(std::filesystem::path dir, KeySlot const& key, std::uint64_t limit);

    std::filesystem::path const& dir() const { return m_dir; }
    std::uint64_t limit() const { return m_limit; }
    // A copy of the key, or none while the store is locked.
    std::optional<StorageKey> key() const { return m_key.get(); }

    // The cached picture of `media_path`, its file's modification time set to now; none while the
    // store is locked, or when it is not cached, does not open or holds a malformed record.
    std::optional<MediaRecord> lookup(std::string_view media_path) const;

    // Caches the picture of `media_path` when the store is unlocked now and its type is at most 255
    // bytes, through a temporary file and a rename. Answers whether it was written; failures are
    // not reported otherwise.
    bool store(std::string_view media_path, MediaRecord const& record) const;

private:
    std::filesystem::path m_dir;
    KeySlot const& m_key;
    std::uint64_t m_limit;
};

// The media cache of `store`: its "media" folder, its media key slot and the 500 MiB limit.
MediaCache media_cache_of(LocalStore& store);
