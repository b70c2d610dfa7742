/*
 * Keeps one optional secret, call counts and failure texts behind one mutex; each read, write and
 * delete counts itself before anything else, so a call that fails is still counted.
 */
#include "platform/memory/secret_store_memory.h"

SecretRead MemorySecretStore::read_secret()
{
    std::lock_guard lock(m_mutex);
    ++m_counts.reads;
    if (m_read_failure)
        return std::unexpected(*m_read_failure);
    return m_secret;
}

Result<void> MemorySecretStore::write_secret(Secret const& secret)
{
    std::lock_guard lock(m_mutex);
    ++m_counts.writes;
    if (m_write_failure)
        return std::unexpected(AppError::os_error(*m_write_failure));
    // A failed write above leaves the earlier secret untouched.
    m_secret = secret;
    return {};
}

void MemorySecretStore::delete_secret()
{
    std::lock_guard lock(m_mutex);
    ++m_counts.deletes;
    // Deletes never fail and clear the secret even while writes or reads are set to fail.
    m_secret.reset();
}

std::optional<std::string> MemorySecretStore::stored() const
{
    std::lock_guard lock(m_mutex);
    if (!m_secret)
        return std::nullopt;
    return std::string(m_secret->reveal());
}

void MemorySecretStore::fail_reads(std::optional<std::string> text)
{
    std::lock_guard lock(m_mutex);
    m_read_failure = std::move(text);
}

void MemorySecretStore::fail_writes(std::optional<std::string> text)
{
    std::lock_guard lock(m_mutex);
    m_write_failure = std::move(text);
}

MemorySecretStore::Counts MemorySecretStore::counts() const
{
    std::lock_guard lock(m_mutex);
    return m_counts;
}
