// The secret store on the Secret Service (gnome-keyring, KWallet and others) through libsecret:
// one generic-password item addressed by the attributes service and account.
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace {

// Static so the pointer handed to every libsecret call stays valid for the whole run; with no
// flags, the schema's name is matched along with service and account, and the entry with a null
// name ends the attribute list.
SecretSchema const* generic_password_schema()
{
    static SecretSchema const schema = {
        "net.vorn.messenger.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Deleter for ErrorOwner, so a GError taken over after a call is freed on every return path,
// including those that return its text.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorOwner = std::unique_ptr<GError, ErrorFree>;

// Whether the storage could not be reached at all (no service, locked, no such collection) rather than
// refusing this one request.
bool is_access_failure(GError const* error)
{
    // Any error from D-Bus, I/O or spawning counts as the storage being unreachable, whatever its
    // code; of libsecret's own errors only a locked collection does.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR)
        return true;
    return error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
}

std::string failure_text(GError const* error)
{
    std::string description = error->message ? error->message : "unknown error";
    // A missing object gets the fixed no_entry text without the library's message; otherwise a
    // D-Bus error, for instance, becomes access_prefix plus its message, and any other libsecret
    // error failure_prefix plus it.
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        return std::string(secret_texts::no_entry);
    if (is_access_failure(error))
        return std::string(secret_texts::access_prefix) + description;
    return std::string(secret_texts::failure_prefix) + description;
}

class KeychainEntry final : public SecretStore {
public:
    KeychainEntry(std::string service, std::string account)
        : m_service(std::move(service))
        , m_account(std::move(account))
    {
    }

    SecretRead read_secret() override
    {
        GError* raw_error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync_compat(&raw_error);
        // Ownership of the error moves here at once, so it is freed whichever branch returns.
        ErrorOwner error { raw_error };
        if (error)
            return std::unexpected(failure_text(error.get()));
        if (!value) {
            // libsecret answers "nothing" both for a missing item and for one it could not unlock;
            // only the first is truly no secret.
            auto locked = has_locked_item();
            // A failed search becomes the read's failure, with the search's own text.
            if (!locked)
                return std::unexpected(locked.error());
            if (*locked)
                return std::unexpected(std::string(secret_texts::access_prefix) + "the item is locked");
            return std::optional<Secret> {};
        }
        gsize length = 0;
        gchar const* data = secret_value_get(value, &length);
        std::optional<Secret> secret;
        // Bytes that are not valid UTF-8 are not handed out: the read then succeeds with no
        // secret, as for a missing item.
        if (g_utf8_validate(data, static_cast<gssize>(length), nullptr))
            secret = Secret { std::string(data, length) };
        secret_value_unref(value);
        return secret;
    }

    Result<void> write_secret(Secret const& secret) override
    {
        // The label shown in keyring tools: service "sync" and account "main" give "sync (main)".
        std::string label = m_service + " (" + m_account + ")";
        GError* raw_error = nullptr;
        SecretValue* value = secret_value_new(secret.reveal().data(), static_cast<gssize>(secret.reveal().size()), "text/plain");
        GHashTable* attributes = make_attributes();
        // A null service lets libsecret reach the default Secret Service; the item goes into the
        // default collection, and an item already there with matching attributes is updated
        // instead of duplicated.
        gboolean stored = secret_service_store_sync(nullptr, generic_password_schema(), attributes, SECRET_COLLECTION_DEFAULT,
            label.c_str(), value, nullptr, &raw_error);
        // Value and attributes are released before the outcome is looked at, so neither leaks on
        // the failure returns below.
        g_hash_table_unref(attributes);
        secret_value_unref(value);
        ErrorOwner error { raw_error };
        if (error)
            return std::unexpected(AppError::os_error(failure_text(error.get())));
        // A false result without an error still counts as failure, with its own text.
        if (!stored)
            return std::unexpected(AppError::os_error(std::string(secret_texts::failure_prefix) + "the item was not stored"));
        return {};
    }

    void delete_secret() override
    {
        GHashTable* attributes = make_attributes();
        GError* raw_error = nullptr;
        // Best effort: any error is dropped and whether anything matched is not reported, so
        // deleting a missing item is no failure.
        secret_password_clearv_sync(generic_password_schema(), attributes, nullptr, &raw_error);
        g_hash_table_unref(attributes);
        if (raw_error)
            g_error_free(raw_error);
    }

private:
    GHashTable* make_attributes() const
    {
        // No free functions, so the table owns neither keys nor values; the values point into
        // m_service and m_account, and every caller unrefs the table before returning.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(m_service.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(m_account.c_str()));
        return attributes;
    }

    SecretValue* secret_password_lookupv_binary_sync_compat(GError** error) const
    {
        GHashTable* attributes = make_attributes();
        SecretValue* value = nullptr;
        // Opens a session, which carrying secret values needs; when getting the service fails,
        // error is set, the lookup is skipped and null comes back.
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
        if (service) {
            value = secret_service_lookup_sync(service, generic_password_schema(), attributes, nullptr, error);
            g_object_unref(service);
        }
        g_hash_table_unref(attributes);
        return value;
    }

    // Whether an item of this entry exists but stays locked (its secret cannot be read now).
    std::expected<bool, std::string> has_locked_item() const
    {
        GHashTable* attributes = make_attributes();
        GError* raw_error = nullptr;
        GList* items = nullptr;
        // No session here, since a search returns items and not their secrets; SECRET_SEARCH_ALL
        // without the unlock flag finds locked items too, and any match counts as locked because
        // the lookup before it gave nothing.
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error);
        if (service) {
            items = secret_service_search_sync(service, generic_password_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &raw_error);
            g_object_unref(service);
        }
        g_hash_table_unref(attributes);
        ErrorOwner error { raw_error };
        bool found = items != nullptr;
        // The list is freed before the error is looked at; a null list frees nothing.
        g_list_free_full(items, g_object_unref);
        if (error)
            return std::unexpected(failure_text(error.get()));
        return found;
    }

    std::string m_service;
    std::string m_account;
};

// Stands for an entry the platform refused to make.
class MissingEntry final : public SecretStore {
public:
    SecretRead read_secret() override { return std::optional<Secret> {}; }
    Result<void> write_secret(Secret const&) override { return std::unexpected(AppError::os_error(std::string(secret_texts::unavailable))); }
    void delete_secret() override { }
};

}

std::shared_ptr<SecretStore> make_keychain_entry(std::string_view service, std::string_view account)
{
    // Attribute values travel over D-Bus as strings, which must be non-empty UTF-8 here.
    bool valid = !service.empty() && !account.empty()
        && g_utf8_validate(service.data(), static_cast<gssize>(service.size()), nullptr)
        && g_utf8_validate(account.data(), static_cast<gssize>(account.size()), nullptr)
        && service.find('\0') == std::string_view::npos && account.find('\0') == std::string_view::npos;
    // Invalid names do not fail here: they yield an entry that reads no secret and refuses writes.
    if (!valid)
        return std::make_shared<MissingEntry>();
    // Copied into owned strings, since a string_view need not end in NUL and make_attributes hands
    // c_str() pointers to GLib.
    return std::make_shared<KeychainEntry>(std::string(service), std::string(account));
}
