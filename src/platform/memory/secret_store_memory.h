#pragma once

#include "platform/secret_store.h"

#include <mutex>

// A secret store in memory for tests: it counts its calls and can be told to fail.
class MemorySecretStore final : public SecretStore {
public:
    MemorySecretStore() = default;
    explicit MemorySecretStore(std::string initial)
        : m_secret(Secret { std::move(initial) })
    {
    }

    SecretRead read_secret() override;
    Result<void> write_secret(Secret const& secret) override;
    void delete_secret() override;

    // What the store holds now (none when empty).
    std::optional<std::string> stored() const;
    // Makes reads fail with `text` (none: reads work again).
    void fail_reads(std::optional<std::string> text);
    // Makes writes fail with `text` (none: writes work again).
    void fail_writes(std::optional<std::string> text);

    struct Counts {
        int reads = 0;
        int writes = 0;
        int deletes = 0;
    };
    Counts counts() const;

private:
    mutable std::mutex m_mutex;
    std::optional<Secret> m_secret;
    std::optional<std::string> m_read_failure;
    std::optional<std::string> m_write_failure;
    Counts m_counts;
};
