/*
 * Builds minisign-format public key and signature texts from an Ed25519 key made in memory with
 * OpenSSL and a random 8-byte key id that both texts embed. The constructor makes the key and the
 * id. public_key_file and signature_file assemble the lines, sign_bytes does every signing, and
 * base64 turns each text into the single string that settings and manifests carry. Any OpenSSL
 * failure aborts the process instead of returning an error.
 */
#include "release_signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

namespace {

// The caller owns the returned key and frees it with EVP_PKEY_free.
EVP_PKEY* make_key()
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1)
        std::abort();
    EVP_PKEY_CTX_free(context);
    return key;
}

std::string digest_blake2b(std::string_view bytes)
{
    unsigned char out[64];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_blake2b512(), nullptr) != 1)
        std::abort();
    return std::string(reinterpret_cast<char*>(out), size);
}

std::string hex_key_id(std::array<std::uint8_t, 8> const& id)
{
    // The comment names the id as the little-endian number it is.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Walking from index 7 down prints the most significant byte first, so bytes 01 02 … 08 give
    // "0807060504030201".
    for (int i = 7; i >= 0; --i) {
        text += digits[id[i] >> 4];
        text += digits[id[i] & 15];
    }
    return text;
}

} // namespace

std::string base64(std::string_view bytes)
{
    // Every 3 input bytes become 4 characters, plus one slot for the NUL that EVP_EncodeBlock
    // writes. For 5 bytes that is 4*((5+2)/3)+1 = 9 slots and a returned length of 8.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int length = EVP_EncodeBlock(out.data(), reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(length));
}

ReleaseSigner::ReleaseSigner()
    : m_key(make_key(), &EVP_PKEY_free)
{
    // A random id means two signers in one test almost surely carry different ids.
    if (RAND_bytes(m_key_id.data(), m_key_id.size()) != 1)
        std::abort();
}

ReleaseSigner::~ReleaseSigner() = default;

std::string ReleaseSigner::public_key_file() const
{
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(m_key.get(), raw, &size) != 1 || size != 32)
        std::abort();
    // The key line is "Ed", the 8 id bytes and the 32 public key bytes, 42 bytes before base64.
    std::string line = "Ed" + std::string(reinterpret_cast<char const*>(m_key_id.data()), 8) + std::string(reinterpret_cast<char*>(raw), 32);
    return "untrusted comment: minisign public key: " + hex_key_id(m_key_id) + "\n" + base64(line) + "\n";
}

std::string ReleaseSigner::public_key_setting() const
{
    return base64(public_key_file());
}

std::string ReleaseSigner::sign_bytes(std::string_view message) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    if (!context || EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key.get()) != 1
        || EVP_DigestSign(context, signature, &size, reinterpret_cast<unsigned char const*>(message.data()), message.size()) != 1)
        std::abort();
    EVP_MD_CTX_free(context);
    return std::string(reinterpret_cast<char*>(signature), size);
}

std::string ReleaseSigner::signature_file(std::string_view file, Form form, std::string const& trusted_comment) const
{
    bool prehashed = form == Form::prehashed;
    // The prehashed form signs the file's BLAKE2b-512 digest and is marked "ED". The whole-file
    // form signs the file itself and is marked "Ed".
    std::string signature = sign_bytes(prehashed ? digest_blake2b(file) : std::string(file));
    std::string line = std::string(prehashed ? "ED" : "Ed") + std::string(reinterpret_cast<char const*>(m_key_id.data()), 8) + signature;
    // The global signature covers the raw signature followed by the trusted comment, so editing
    // the comment or swapping the signature line breaks it.
    std::string global = sign_bytes(signature + trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " + trusted_comment + "\n"
        + base64(global) + "\n";
}

std::string ReleaseSigner::signature(std::string_view file, Form form) const
{
    return base64(signature_file(file, form));
}
