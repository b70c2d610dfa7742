#pragma once

#include "error.h"
#include "util/secret.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What a secure-storage read found: the secret, or none when no item exists.
// A read that could not be answered (storage locked or unreachable) is an error with the storage's text,
// so that callers can tell "no item" from "cannot tell now".
using SecretRead = std::expected<std::optional<Secret>, std::string>;

// One secret in the platform's secure storage.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Reads the secret; none when there is no item or its data is not UTF-8 text.
    virtual SecretRead read_secret() = 0;
    // Stores the secret, replacing an existing item; fails with `os` and the storage's text.
    virtual Result<void> write_secret(Secret const& secret) = 0;
    // Deletes the item; a missing item and every failure are ignored.
    virtual void delete_secret() = 0;

    // Reads the secret, counting every failure as no secret.
    std::optional<Secret> read_secret_or_none()
    {
        auto read = read_secret();
        if (!read)
            return std::nullopt;
        return std::move(*read);
    }
};

namespace secret_texts {
// The write failure of an entry that the platform refused to make.
constexpr std::string_view unavailable = "keychain unavailable";
constexpr std::string_view access_prefix = "Couldn't access platform secure storage: ";
constexpr std::string_view no_entry = "No matching entry found in secure storage";
constexpr std::string_view failure_prefix = "Platform secure storage failure: ";
}

// The secure-storage item of (service, account) as a generic password of the Secret Service.
// When the platform refuses to make the entry, reads find nothing and writes fail with "keychain unavailable".
std::shared_ptr<SecretStore> make_keychain_entry(std::string_view service, std::string_view account);

// The service names of the two items this program keeps.
namespace keychain_services {
constexpr std::string_view session = "net.vorn.messenger";
constexpr std::string_view storage_key = "net.vorn.messenger.cache";
}
