#pragma once

// Signs test releases in the minisign formats with a key made for the test.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

class ReleaseSigner {
public:
    enum class Form { whole_file, prehashed };

    ReleaseSigner(); // a fresh Ed25519 key and key id
    ~ReleaseSigner();
    ReleaseSigner(ReleaseSigner const&) = delete;
    ReleaseSigner& operator=(ReleaseSigner const&) = delete;

    // The public key file's text, and its base64 (the form the build setting holds).
    std::string public_key_file() const;
    std::string public_key_setting() const;
    // The signature file's text over `file`, and its base64 (the form a manifest holds).
    std::string signature_file(std::string_view file, Form form = Form::prehashed, std::string const& trusted_comment = "timestamp:1\tfile:release") const;
    std::string signature(std::string_view file, Form form = Form::prehashed) const;

private:
    std::string sign_bytes(std::string_view message) const;

    std::unique_ptr<evp_pkey_st, void (*)(evp_pkey_st*)> m_key;
    std::array<std::uint8_t, 8> m_key_id {};
};

std::string base64(std::string_view bytes);
