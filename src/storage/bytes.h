#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace limits {
// The largest document or outbox text the store keeps, in UTF-8 bytes.
constexpr std::size_t document_bytes = 20 * 1024 * 1024;
// The largest sealed file the store opens: the largest text with its nonce and tag.
constexpr std::size_t sealed_file_bytes = document_bytes + 12 + 16;
}

// Leaves new elements uninitialised: a buffer that is about to be filled by a read or a cipher is not
// zeroed first (for a 20 MiB document that zeroing costs more than the decryption).
template<typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template<typename U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template<typename U> UninitialisedAllocator(UninitialisedAllocator<U> const&) noexcept { }

    template<typename U> void construct(U* place) noexcept { ::new (static_cast<void*>(place)) U; }
    template<typename U, typename... Args> void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// Bytes of a sealed file or of its plaintext.
using ByteBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
