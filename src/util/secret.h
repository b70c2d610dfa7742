#pragma once

#include <openssl/crypto.h>

#include <string>
#include <string_view>
#include <utility>

// A secret text (session token, storage key): never printed, never serialised, wiped when it goes.
// Read it only through reveal(), so every use can be found with grep.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string value)
        : m_value(std::move(value))
    {
    }
    Secret(Secret const& other) = default;
    Secret(Secret&& other) noexcept
        : m_value(std::move(other.m_value))
    {
        other.wipe();
    }
    Secret& operator=(Secret const& other)
    {
        if (this != &other) {
            wipe();
            m_value = other.m_value;
        }
        return *this;
    }
    Secret& operator=(Secret&& other) noexcept
    {
        if (this != &other) {
            wipe();
            m_value = std::move(other.m_value);
            other.wipe();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    // The secret's text; every call site is a place where the secret leaves this wrapper.
    std::string_view reveal() const { return m_value; }
    bool empty() const { return m_value.empty(); }
    bool operator==(Secret const& other) const
    {
        return m_value.size() == other.m_value.size()
            && CRYPTO_memcmp(m_value.data(), other.m_value.data(), m_value.size()) == 0;
    }

private:
    void wipe() noexcept
    {
        if (!m_value.empty())
            OPENSSL_cleanse(m_value.data(), m_value.size());
        m_value.clear();
    }

    std::string m_value;
};
