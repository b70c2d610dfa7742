/*
 * Parses minisign public keys and signature files, and checks a release against them with Ed25519
 * through OpenSSL. Both parsers take text either as it is or as base64 (file_text), split it into
 * lines and take fields at fixed offsets from the decoded bytes. verify_release picks the message
 * by algorithm: the file itself for "Ed", or its BLAKE2b-512 digest from Blake2b for "ED". Both
 * paths end in verify_signed, which checks the key id, then the signature, then the global
 * signature.
 */
#include "os/update_signature.h"

#include "net/api_calls.h"
#include "util/verify.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Text that starts with this is taken as a file's own text rather than as base64.
constexpr std::string_view untrusted_prefix = "untrusted comment:";
// Ends with the space, so the stored trusted_comment begins after it.
constexpr std::string_view trusted_prefix = "trusted comment: ";

AppError malformed(std::string_view what)
{
    return AppError::refused_error(std::string(what));
}

// Strips only space, tab, CR and LF from both ends.
std::string_view trim(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Splits at LF and drops one CR before it, so CRLF text reads like LF text; a final newline adds
// no empty line, but "a\n\n" gives "a" and one empty line.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The text of a file given either as itself or as its base64.
std::optional<std::string> file_text(std::string_view given)
{
    // Trimmed first, so surrounding newlines never reach the decoder; anything that does not start
    // with the untrusted prefix must be base64, or the answer is none.
    given = trim(given);
    if (given.starts_with(untrusted_prefix))
        return std::string(given);
    return decode_base64_strict(given);
}

// Every caller's slice has exactly N bytes after its own length check; any other size stops at
// VERIFY.
template<std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view bytes)
{
    VERIFY(bytes.size() == N);
    std::memcpy(target.data(), bytes.data(), N);
}

// Any OpenSSL failure counts as a failed check. Ed25519 takes no digest at init and is checked in
// one EVP_DigestVerify call over the whole message.
bool ed25519_verify(SignerKey const& key, std::span<std::uint8_t const> message, std::array<std::uint8_t, 64> const& signature)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.public_key.data(), key.public_key.size()), &EVP_PKEY_free);
    if (!public_key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// A different key id is checked first, so it gets its own error before any cryptography. The
// global signature covers the 64 signature bytes followed by the comment text, which ties that
// comment to this signature.
Result<void> verify_signed(SignerKey const& key, ReleaseSignature const& signature, std::span<std::uint8_t const> message)
{
    if (signature.key_id != key.key_id)
        return std::unexpected(AppError::refused_error("the release was signed with another key"));
    if (!ed25519_verify(key, message, signature.signature))
        return std::unexpected(AppError::refused_error("the release's signature does not verify"));
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key, global, signature.global_signature))
        return std::unexpected(AppError::refused_error("the release's trusted comment does not verify"));
    return {};
}

} // namespace

Result<SignerKey> parse_signer_key(std::string_view setting)
{
    auto text = file_text(setting);
    if (!text)
        return std::unexpected(malformed("the verification key is not base64"));
    std::optional<std::string> decoded;
    // The bare base64 key line decodes straight to 42 bytes (2 algorithm, 8 key id, 32 key); a key
    // file's text goes to the loop, where the first line that is neither the untrusted comment nor
    // blank is decoded.
    if (text->size() == 42 && text->starts_with("Ed")) {
        decoded = *text; // the bare key line was given
    } else {
        for (auto line : lines_of(*text)) {
            if (line.starts_with(untrusted_prefix) || trim(line).empty())
                continue;
            decoded = decode_base64_strict(trim(line));
            break;
        }
    }
    // Only the plain "Ed" form with exactly 42 bytes is accepted as a key.
    if (!decoded || decoded->size() != 42 || !decoded->starts_with("Ed"))
        return std::unexpected(malformed("the verification key is not an Ed25519 public key"));
    SignerKey key;
    copy_into(key.key_id, std::string_view(*decoded).substr(2, 8));
    copy_into(key.public_key, std::string_view(*decoded).substr(10, 32));
    return key;
}

Result<ReleaseSignature> parse_release_signature(std::string_view given)
{
    auto text = file_text(given);
    if (!text)
        return std::unexpected(malformed("the signature is not base64"));
    auto lines = lines_of(*text);
    // Trailing blank lines are dropped before the four lines are counted.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return std::unexpected(malformed("the signature file does not have its four lines"));
    auto signature_bytes = decode_base64_strict(trim(lines[1]));
    auto global_bytes = decode_base64_strict(trim(lines[3]));
    // The signature line decodes to 74 bytes (2 algorithm, 8 key id, 64 signature); the global
    // signature line decodes to its 64 bytes alone.
    if (!signature_bytes || signature_bytes->size() != 74 || !global_bytes || global_bytes->size() != 64)
        return std::unexpected(malformed("the signature has the wrong length"));
    ReleaseSignature signature;
    std::string_view algorithm = std::string_view(*signature_bytes).substr(0, 2);
    if (algorithm == "ED")
        signature.prehashed = true;
    else if (algorithm != "Ed")
        return std::unexpected(malformed("the signature's algorithm is unknown"));
    copy_into(signature.key_id, std::string_view(*signature_bytes).substr(2, 8));
    copy_into(signature.signature, std::string_view(*signature_bytes).substr(10, 64));
    // The comment is not trimmed, because the global signature covers its exact bytes.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_into(signature.global_signature, *global_bytes);
    return signature;
}

// For "ED" the whole file is hashed here in one update; a caller that holds only the digest uses
// verify_release_digest.
Result<void> verify_release(SignerKey const& key, ReleaseSignature const& signature, std::span<std::uint8_t const> file)
{
    if (!signature.prehashed)
        return verify_signed(key, signature, file);
    Blake2b hash;
    hash.update(std::string_view(reinterpret_cast<char const*>(file.data()), file.size()));
    return verify_release_digest(key, signature, hash.finish());
}

Result<void> verify_release_digest(SignerKey const& key, ReleaseSignature const& signature, Blake2bDigest const& digest)
{
    // For "Ed" the signed message is the file itself, so a digest could never verify; it is
    // refused at once.
    if (!signature.prehashed)
        return std::unexpected(AppError::refused_error("the signature covers the whole file, not its digest"));
    return verify_signed(key, signature, digest);
}

// m_context is an EVP_MD_CTX set up for BLAKE2b-512; any OpenSSL failure here or in update stops
// at VERIFY instead of returning an error.
Blake2b::Blake2b()
    : m_context(EVP_MD_CTX_new())
{
    VERIFY(m_context);
    VERIFY(EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_blake2b512(), nullptr) == 1);
}

Blake2b::~Blake2b()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
}

void Blake2b::update(std::string_view data)
{
    VERIFY(EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), data.data(), data.size()) == 1);
}

Blake2bDigest Blake2b::finish()
{
    Blake2bDigest digest;
    unsigned int size = 0;
    // Also checks that OpenSSL wrote all 64 bytes of the digest.
    VERIFY(EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), digest.data(), &size) == 1 && size == digest.size());
    return digest;
}
