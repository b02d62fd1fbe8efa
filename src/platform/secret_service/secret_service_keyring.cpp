#include "platform/secret_service/secret_service_keyring.hpp"

#include <libsecret/secret.h>

namespace korvala::platform::secret_service {
namespace {

using secrets::KeyringError;
using secrets::KeyringFault;
using secrets::KeyringResult;

const SecretSchema* item_schema() {
    // Never freed: one schema for the life of the process.
    static const SecretSchema* schema =
        secret_schema_new("org.korvala.Secret", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

KeyringError take_error(GError* error) {
    KeyringError out;
    if (!error) {
        out.description = "unknown Secret Service failure";
        return out;
    }
    out.description = error->message ? error->message : "unknown Secret Service failure";
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        out.fault = KeyringFault::Locked;
    else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
        out.fault = KeyringFault::Unavailable;
    g_error_free(error);
    return out;
}

class SecretServiceKeyring final : public secrets::Keyring {
public:
    KeyringResult<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
        Attributes attributes(service, account);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync(item_schema(), attributes.table, nullptr, &error);
        if (error) {
            if (value) secret_value_unref(value);
            return tl::unexpected(take_error(error));
        }
        if (!value) return std::optional<std::string>();
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::string secret(data ? data : "", data ? length : 0);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(secret));
    }

    KeyringResult<void> write(const std::string& service, const std::string& account,
                              const std::string& secret) override {
        Attributes attributes(service, account);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        std::string label = service + " (" + account + ")";
        GError* error = nullptr;
        gboolean stored = secret_password_storev_binary_sync(item_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                             label.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        if (!stored || error) return tl::unexpected(take_error(error));
        return {};
    }

    KeyringResult<bool> erase(const std::string& service, const std::string& account) override {
        Attributes attributes(service, account);
        GError* error = nullptr;
        gboolean removed = secret_password_clearv_sync(item_schema(), attributes.table, nullptr, &error);
        if (error) return tl::unexpected(take_error(error));
        return removed != FALSE;
    }
};

}  // namespace

std::unique_ptr<secrets::Keyring> make_secret_service_keyring() {
    return std::make_unique<SecretServiceKeyring>();
}

}  // namespace korvala::platform::secret_service
