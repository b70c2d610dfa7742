#include "storage/media.h"

#include "storage/crypto.h"
#include "storage/doc.h"
#include "storage/file.h"
#include "storage/store.h"
#include "util/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <system_error>

namespace {

std::span<std::uint8_t const> bytes_of(std::string_view text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// Marks the file as just used, so the prune takes it last. Opening for writing (without creating or
// truncating) keeps the rule that only a file this user may change is touched; failures are ignored.
void refresh_modification_time(std::filesystem::path const& file)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct timespec const times[2] = { { 0, UTIME_OMIT }, { 0, UTIME_NOW } };
    (void)::futimens(fd, times);
    ::close(fd);
}

}

std::string encode_media_record(MediaRecord const& record)
{
    VERIFY(record.content_type.size() <= limits::media_type_bytes);
    std::string plaintext;
    plaintext.reserve(1 + record.content_type.size() + record.body.size());
    plaintext += static_cast<char>(static_cast<std::uint8_t>(record.content_type.size()));
    plaintext += record.content_type;
    plaintext += record.body;
    return plaintext;
}

std::optional<MediaRecord> decode_media_record(std::string_view plaintext)
{
    if (plaintext.empty())
        return std::nullopt;
    std::size_t type_length = static_cast<std::uint8_t>(plaintext[0]);
    if (plaintext.size() < 1 + type_length)
        return std::nullopt;
    std::string_view type = plaintext.substr(1, type_length);
    if (!is_valid_utf8(bytes_of(type)))
        return std::nullopt;
    return MediaRecord { std::string(type), std::string(plaintext.substr(1 + type_length)) };
}

std::filesystem::path media_cache_path(std::filesystem::path const& dir, std::string_view media_path)
{
    return dir / (to_hex(sha256(media_path)) + ".bin");
}

MediaCache::MediaCache(std::filesystem::path dir, KeySlot const& key, std::uint64_t limit)
    : m_dir(std::move(dir))
    , m_key(key)
    , m_limit(limit)
{
}

std::optional<MediaRecord> MediaCache::lookup(std::string_view media_path) const
{
    auto key = m_key.get();
    if (!key)
        return std::nullopt;
    auto file = media_cache_path(m_dir, media_path);
    // The cache only saves a download: a file that cannot be read is fetched again like a missing one.
    auto sealed = read_whole_file(file, limits::media_file_bytes);
    if (!sealed || !*sealed)
        return std::nullopt;
    auto plain = decrypt(*key, **sealed);
    if (!plain)
        return std::nullopt;
    // Refreshed before the record is checked: a file that opens with the key is in use, and a
    // malformed one is overwritten by the fetch that follows.
    refresh_modification_time(file);
    return decode_media_record({ reinterpret_cast<char const*>(plain->data()), plain->size() });
}

bool MediaCache::store(std::string_view media_path, MediaRecord const& record) const
{
    if (record.content_type.size() > limits::media_type_bytes)
        return false;
    // The key is held for the whole write: a sign-out's erase waits for it, and one that came first
    // leaves the store locked, so nothing is stored under the erased key.
    return m_key.while_held([&](std::optional<StorageKey> const& key) {
        if (!key)
            return false;
        if (storage_hooks::write_begun)
            storage_hooks::write_begun(m_dir);
        std::error_code error;
        std::filesystem::create_directories(m_dir, error);
        if (error)
            return false;
        auto file = media_cache_path(m_dir, media_path);
        auto temporary = file;
        temporary.replace_extension(".tmp");
        auto sealed = encrypt(*key, encode_media_record(record));
        return replace_file(file, temporary, sealed).has_value();
    });
}

MediaCache media_cache_of(LocalStore& store)
{
    return MediaCache(store.media_folder(), store.media_key(), limits::media_cache_bytes);
}
