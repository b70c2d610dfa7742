#pragma once

#include "util/secret.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

// The AES-256 key of every sealed file of the local store; wiped when it goes.
class StorageKey {
public:
    static constexpr std::size_t size = 32;
    using Bytes = std::array<std::uint8_t, size>;

    explicit StorageKey(Bytes const& bytes)
        : m_bytes(bytes)
    {
    }
    StorageKey(StorageKey const&) = default;
    StorageKey& operator=(StorageKey const&) = default;
    ~StorageKey() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }

    // Makes a new key from the operating system's random source.
    static StorageKey generate();

    // The key's bytes; every call site is a place where the key leaves this wrapper.
    Bytes const& reveal() const { return m_bytes; }

    bool operator==(StorageKey const& other) const
    {
        return CRYPTO_memcmp(m_bytes.data(), other.m_bytes.data(), size) == 0;
    }

private:
    Bytes m_bytes;
};

// Reads the key from its secure-storage text: exactly 64 hexadecimal digits (either case), else none.
std::optional<StorageKey> parse_storage_key(std::string_view text);

// The key's secure-storage text: 64 lower-case hexadecimal digits, first byte first.
Secret storage_key_text(StorageKey const& key);

// One slot holding the current key (none while the store is locked), behind its own reader-writer lock.
class KeySlot {
public:
    explicit KeySlot(std::optional<StorageKey> key = std::nullopt)
        : m_key(std::move(key))
    {
    }
    KeySlot(KeySlot const&) = delete;
    KeySlot& operator=(KeySlot const&) = delete;

    // A copy of the key, or none while locked.
    std::optional<StorageKey> get() const
    {
        std::shared_lock lock(m_mutex);
        return m_key;
    }
    // Runs `work` with the key (none while locked), holding the slot for as long as it runs: a `set`
    // meanwhile (the store locking for an erase) waits until it ends. For work that stores under the
    // key, so that an erase never meets a write begun before it. `work` takes no slot's write lock.
    template<typename Work>
    decltype(auto) while_held(Work&& work) const
    {
        std::shared_lock lock(m_mutex);
        return std::forward<Work>(work)(static_cast<std::optional<StorageKey> const&>(m_key));
    }
    // Replaces the key; none locks the slot. Waits for the work holding the slot.
    void set(std::optional<StorageKey> key)
    {
        std::unique_lock lock(m_mutex);
        m_key = std::move(key);
    }

private:
    mutable std::shared_mutex m_mutex;
    std::optional<StorageKey> m_key;
};
