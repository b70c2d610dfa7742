#include "storage/crypto.h"

#include "util/verify.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Sealing cannot fail for the sizes the store admits; if OpenSSL refuses anyway it is a broken invariant.
[[noreturn]] void encrypt_failed()
{
    std::fprintf(stderr, "AES-GCM encrypts\n");
    std::abort();
}

}

SealedEnds seal_in_place(StorageKey const& key, std::span<std::uint8_t> text)
{
    VERIFY(text.size() < (std::size_t(1) << 31));
    SealedEnds ends;
    if (RAND_bytes(ends.nonce.data(), sealed::nonce_size) != 1)
        encrypt_failed();

    CipherContext context { EVP_CIPHER_CTX_new() };
    if (!context
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.reveal().data(), ends.nonce.data()) != 1)
        encrypt_failed();
    // GCM encrypts in place: the output may be the input.
    int written = 0;
    if (!text.empty()
        && EVP_EncryptUpdate(context.get(), text.data(), &written, text.data(), static_cast<int>(text.size())) != 1)
        encrypt_failed();
    int final_written = 0;
    if (EVP_EncryptFinal_ex(context.get(), text.data() + written, &final_written) != 1)
        encrypt_failed();
    if (static_cast<std::size_t>(written + final_written) != text.size())
        encrypt_failed();
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, sealed::tag_size, ends.tag.data()) != 1)
        encrypt_failed();
    return ends;
}

ByteBuffer encrypt(StorageKey const& key, std::span<std::uint8_t const> plaintext)
{
    VERIFY(plaintext.size() < (std::size_t(1) << 31));
    ByteBuffer out(sealed::nonce_size + plaintext.size() + sealed::tag_size);
    std::ranges::copy(plaintext, out.begin() + sealed::nonce_size);
    SealedEnds ends = seal_in_place(key, std::span(out).subspan(sealed::nonce_size, plaintext.size()));
    std::ranges::copy(ends.nonce, out.begin());
    std::ranges::copy(ends.tag, out.end() - sealed::tag_size);
    return out;
}

ByteBuffer encrypt(StorageKey const& key, std::string_view plaintext)
{
    return encrypt(key, std::span { reinterpret_cast<std::uint8_t const*>(plaintext.data()), plaintext.size() });
}

namespace {

// The plaintext length a sealed file of this size holds; none when it cannot be one.
std::optional<std::size_t> opened_size(std::span<std::uint8_t const> sealed)
{
    if (sealed.size() < sealed::nonce_size + sealed::tag_size)
        return std::nullopt;
    std::size_t size = sealed.size() - sealed::nonce_size - sealed::tag_size;
    if (size >= (std::size_t(1) << 31))
        return std::nullopt;
    return size;
}

// Opens `sealed` into `out`, which holds `opened_size` bytes; false (and `out` wiped) when the tag does not match.
bool open_into(StorageKey const& key, std::span<std::uint8_t const> sealed, std::uint8_t* out)
{
    auto nonce = sealed.first(sealed::nonce_size);
    auto ciphertext = sealed.subspan(sealed::nonce_size, sealed.size() - sealed::nonce_size - sealed::tag_size);
    auto tag = sealed.last(sealed::tag_size);

    CipherContext context { EVP_CIPHER_CTX_new() };
    if (!context
        || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.reveal().data(), nonce.data()) != 1)
        return false;
    int written = 0;
    if (!ciphertext.empty()
        && EVP_DecryptUpdate(context.get(), out, &written, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1) {
        OPENSSL_cleanse(out, ciphertext.size());
        return false;
    }
    // OpenSSL compares the tag in constant time inside the final step.
    int final_written = 0;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, sealed::tag_size, const_cast<std::uint8_t*>(tag.data())) != 1
        || EVP_DecryptFinal_ex(context.get(), out + written, &final_written) != 1) {
        OPENSSL_cleanse(out, ciphertext.size());
        return false;
    }
    return true;
}

}

std::optional<ByteBuffer> decrypt(StorageKey const& key, std::span<std::uint8_t const> sealed)
{
    auto size = opened_size(sealed);
    if (!size)
        return std::nullopt;
    ByteBuffer plaintext(*size);
    if (!open_into(key, sealed, plaintext.data()))
        return std::nullopt;
    return plaintext;
}

std::optional<std::string> decrypt_text(StorageKey const& key, std::span<std::uint8_t const> sealed)
{
    auto size = opened_size(sealed);
    if (!size)
        return std::nullopt;
    std::string plaintext;
    bool opened = false;
    // The text's buffer is filled by the cipher directly, neither zeroed before nor copied after.
    // (The length handed to the callback is not used: GCC 12's library hands the grown capacity.)
    plaintext.resize_and_overwrite(*size, [&](char* buffer, std::size_t) {
        opened = open_into(key, sealed, reinterpret_cast<std::uint8_t*>(buffer));
        return opened ? *size : 0;
    });
    if (!opened)
        return std::nullopt;
    return plaintext;
}

bool open_in_place(StorageKey const& key, std::string& sealed)
{
    std::span<std::uint8_t const> bytes { reinterpret_cast<std::uint8_t const*>(sealed.data()), sealed.size() };
    auto size = opened_size(bytes);
    // The cipher writes each byte over the ciphertext byte it came from; the plaintext is then moved
    // to the front, over the nonce.
    auto* text = reinterpret_cast<std::uint8_t*>(sealed.data()) + sealed::nonce_size;
    if (!size || !open_into(key, bytes, text)) {
        sealed.clear();
        return false;
    }
    std::memmove(sealed.data(), text, *size);
    sealed.resize(*size);
    return true;
}

std::string to_hex(std::span<std::uint8_t const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xf]);
    }
    return text;
}

std::array<std::uint8_t, 32> sha256(std::string_view data)
{
    std::array<std::uint8_t, 32> digest;
    VERIFY(SHA256(reinterpret_cast<unsigned char const*>(data.data()), data.size(), digest.data()) != nullptr);
    return digest;
}
