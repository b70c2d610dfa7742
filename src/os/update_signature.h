#pragma once

// Release signatures in the minisign formats: a public key "Ed" + key id + Ed25519 key, and a
// signature file of four lines (untrusted comment, signature, trusted comment, global signature).
// The signature covers the file itself ("Ed") or its BLAKE2b-512 digest ("ED").

#include "error.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

using Blake2bDigest = std::array<std::uint8_t, 64>;

struct SignerKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> public_key {};
};

struct ReleaseSignature {
    bool prehashed = false; // "ED": the signature covers the BLAKE2b-512 digest of the file
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {}; // over `signature` followed by the trusted comment
};

// Reads the verification key: the base64 of a public key file (the form the build setting holds),
// the key file's text, or its bare base64 key line.
Result<SignerKey> parse_signer_key(std::string_view setting);

// Reads a release signature: the base64 of a signature file (the form the manifest holds) or its text.
Result<ReleaseSignature> parse_release_signature(std::string_view text);

// Checks that `signature` was made by `key` over `file` (for "Ed"), and its trusted comment with it.
Result<void> verify_release(SignerKey const& key, ReleaseSignature const& signature, std::span<std::uint8_t const> file);

// The same check for a prehashed ("ED") signature, given the file's BLAKE2b-512 digest.
Result<void> verify_release_digest(SignerKey const& key, ReleaseSignature const& signature, Blake2bDigest const& digest);

// BLAKE2b-512 over data fed in pieces.
class Blake2b {
public:
    Blake2b();
    ~Blake2b();
    Blake2b(Blake2b const&) = delete;
    Blake2b& operator=(Blake2b const&) = delete;
    void update(std::string_view data);
    Blake2bDigest finish();

private:
    void* m_context;
};
