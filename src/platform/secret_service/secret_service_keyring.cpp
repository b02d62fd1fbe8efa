#include "platform/secret_service/secret_service_keyring.hpp"

#include <libsecret/secret.h>

#include <string_view>

namespace korvala::platform::secret_service {
namespace {

using secrets::KeyringError;
using secrets::KeyringFault;
using secrets::KeyringResult;

constexpr const char* kLocked = "the keyring is locked";
// How long a prompt may take to report back after it was dismissed.
constexpr guint kDismissGraceMs = 5000;

const SecretSchema* item_schema() {
    // Never freed: one schema for the life of the process.
    static const SecretSchema* schema =
        secret_schema_new("org.korvala.Secret", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

struct Attributes {
    GHashTable* table;
    // Without an account: every item of the service.
    Attributes(const std::string& service, const std::string* account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        if (account) g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account->c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Items found by a search, released together.
struct Items {
    GList* list = nullptr;
    Items() = default;
    Items(Items&& other) noexcept : list(other.list) { other.list = nullptr; }
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;
    Items& operator=(Items&&) = delete;
    ~Items() { g_list_free_full(list, g_object_unref); }

    bool any_locked() const {
        for (GList* at = list; at; at = at->next)
            if (secret_item_get_locked(SECRET_ITEM(at->data))) return true;
        return false;
    }
};

template <class T>
struct Unref {
    T* object = nullptr;
    ~Unref() {
        if (object) g_object_unref(object);
    }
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

tl::unexpected<KeyringError> locked() { return tl::unexpected(KeyringError{KeyringFault::Locked, kLocked}); }

// Locked items included: the password calls of libsecret skip them, or
// bring up an unlock prompt, and either would hide a locked keyring.
KeyringResult<Items> search(const std::string& service, const std::string* account, SecretSearchFlags flags) {
    Attributes attributes(service, account);
    GError* error = nullptr;
    Items found;
    found.list = secret_service_search_sync(nullptr, item_schema(), attributes.table,
                                            static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr, &error);
    if (error) return tl::unexpected(take_error(error));
    return found;
}

// Storing into a locked collection would bring up the unlock prompt.
KeyringResult<void> default_collection_unlocked() {
    GError* error = nullptr;
    Unref<SecretService> service{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)};
    if (error) return tl::unexpected(take_error(error));
    Unref<SecretCollection> collection{secret_collection_for_alias_sync(
        service.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)};
    if (error) return tl::unexpected(take_error(error));
    if (collection.object && secret_collection_get_locked(collection.object)) return locked();
    return {};
}

// The answer of one unlock prompt.
struct PromptAnswer {
    bool completed = false;
    bool dismissed = false;
    bool timed_out = false;
};

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    auto* answer = static_cast<PromptAnswer*>(data);
    gboolean dismissed = TRUE;
    GVariant* result = nullptr;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
        g_variant_get(parameters, "(bv)", &dismissed, &result);
        if (result) g_variant_unref(result);
    }
    answer->dismissed = dismissed != FALSE;
    answer->completed = true;
}

gboolean on_prompt_timeout(gpointer data) {
    static_cast<PromptAnswer*>(data)->timed_out = true;
    return G_SOURCE_REMOVE;
}

// A prompt belongs to the service that made it: a service started anew would not know it.
GVariant* call_service(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                       GVariant* args, const GVariantType* reply_type, GError** error,
                       GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, args, reply_type,
                                       flags, 25'000, nullptr, error);
}

// Shows the prompt and waits for its answer on a context of this thread's
// own, at most `timeout`; a prompt left unanswered is dismissed.
bool run_prompt(GDBusConnection* bus, const char* prompt, std::chrono::milliseconds timeout) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    PromptAnswer answer;
    guint subscription =
        g_dbus_connection_signal_subscribe(bus, "org.freedesktop.secrets", "org.freedesktop.Secret.Prompt", "Completed",
                                           prompt, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, &answer,
                                           nullptr);
    GError* error = nullptr;
    GVariant* shown = call_service(bus, prompt, "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""),
                                   nullptr, &error, G_DBUS_CALL_FLAGS_NO_AUTO_START);
    if (shown) g_variant_unref(shown);
    if (error) {
        g_error_free(error);
    } else {
        auto wait = [&](std::chrono::milliseconds limit) {
            answer.timed_out = false;
            GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
            g_source_set_callback(timer, on_prompt_timeout, &answer, nullptr);
            g_source_attach(timer, context);
            while (!answer.completed && !answer.timed_out) g_main_context_iteration(context, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        };
        wait(timeout);
        if (!answer.completed) {
            GVariant* dismissed = call_service(bus, prompt, "org.freedesktop.Secret.Prompt", "Dismiss", nullptr,
                                               nullptr, &error, G_DBUS_CALL_FLAGS_NO_AUTO_START);
            if (dismissed) {
                g_variant_unref(dismissed);
                wait(std::chrono::milliseconds(kDismissGraceMs));
            } else {
                g_clear_error(&error);  // the service is gone, and its prompt with it
            }
        }
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer.completed && !answer.dismissed;
}

class SecretServiceKeyring final : public secrets::Keyring {
public:
    KeyringResult<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
        auto found = search(service, &account, SECRET_SEARCH_LOAD_SECRETS);
        if (!found) return tl::unexpected(found.error());
        bool any_locked = false;
        for (GList* at = found->list; at; at = at->next) {
            auto* item = SECRET_ITEM(at->data);
            if (secret_item_get_locked(item)) {
                any_locked = true;
                continue;
            }
            SecretValue* value = secret_item_get_secret(item);
            if (!value) continue;
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            std::string secret(data ? data : "", data ? length : 0);
            secret_value_unref(value);
            return std::optional<std::string>(std::move(secret));
        }
        if (any_locked) return locked();
        return std::optional<std::string>();
    }

    KeyringResult<void> write(const std::string& service, const std::string& account,
                              const std::string& secret) override {
        auto found = search(service, &account, SECRET_SEARCH_NONE);
        if (!found) return tl::unexpected(found.error());
        if (found->any_locked()) return locked();
        if (auto open = default_collection_unlocked(); !open) return open;

        Attributes attributes(service, &account);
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
        auto found = search(service, &account, SECRET_SEARCH_NONE);
        if (!found) return tl::unexpected(found.error());
        if (!found->list) return false;
        if (found->any_locked()) return locked();
        for (GList* at = found->list; at; at = at->next) {
            GError* error = nullptr;
            secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error);
            if (error) return tl::unexpected(take_error(error));
        }
        return true;
    }

    KeyringResult<bool> unlock(const std::string& service, std::chrono::milliseconds timeout) override {
        auto found = search(service, nullptr, SECRET_SEARCH_NONE);
        if (!found) return tl::unexpected(found.error());
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        bool any_locked = false;
        for (GList* at = found->list; at; at = at->next) {
            if (!secret_item_get_locked(SECRET_ITEM(at->data))) continue;
            g_variant_builder_add(&paths, "o", g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data)));
            any_locked = true;
        }
        if (!any_locked) {
            g_variant_builder_clear(&paths);
            return true;
        }

        GError* error = nullptr;
        Unref<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)};
        if (error) {
            g_variant_builder_clear(&paths);
            return tl::unexpected(take_error(error));
        }
        GVariant* reply = call_service(bus.object, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                       "Unlock", g_variant_new("(ao)", &paths), G_VARIANT_TYPE("(aoo)"), &error);
        if (error) return tl::unexpected(take_error(error));
        GVariant* unlocked = nullptr;
        const char* prompt = nullptr;
        g_variant_get(reply, "(@ao&o)", &unlocked, &prompt);
        bool granted = g_variant_n_children(unlocked) > 0;
        if (std::string_view(prompt) != "/") granted = run_prompt(bus.object, prompt, timeout);
        g_variant_unref(unlocked);
        g_variant_unref(reply);
        return granted;
    }
};

}  // namespace

std::unique_ptr<secrets::Keyring> make_secret_service_keyring() {
    return std::make_unique<SecretServiceKeyring>();
}

}  // namespace korvala::platform::secret_service
