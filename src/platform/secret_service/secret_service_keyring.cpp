#include "platform/secret_service/secret_service_keyring.hpp"

#include <libsecret/secret.h>

#include <string_view>
#include <vector>

#include "platform/secret_service/call_deadlines.hpp"

namespace korvala::platform::secret_service {
namespace {

using secrets::KeyringError;
using secrets::KeyringFault;
using secrets::KeyringResult;
using korvala::Unmarked;
using Call = CallDeadlines::Call;

constexpr const char* kLocked = "the keyring is locked";
constexpr const char* kProvider = "provider";
// How often a wait for a prompt looks whether the keyring was unlocked some other way.
constexpr guint kUnlockCheckMs = 250;

const SecretSchema* item_schema() {
    // Never freed: one schema for the life of the process.
    static const SecretSchema* schema =
        secret_schema_new("org.korvala.Secret", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "account", SECRET_SCHEMA_ATTRIBUTE_STRING, kProvider, SECRET_SCHEMA_ATTRIBUTE_STRING,
                          nullptr);
    return schema;
}

struct Attributes {
    GHashTable* table;
    // Without an account: every item of the service; without a provider:
    // every item of the account.
    Attributes(const std::string& service, const std::string* account, const std::string* provider = nullptr)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        if (account) g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account->c_str()));
        if (provider) g_hash_table_insert(table, const_cast<char*>(kProvider), const_cast<char*>(provider->c_str()));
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

// Saved before items recorded their provider.
bool unmarked(SecretItem* item) {
    GHashTable* attributes = secret_item_get_attributes(item);
    bool without = !attributes || !g_hash_table_contains(attributes, kProvider);
    if (attributes) g_hash_table_unref(attributes);
    return without;
}

template <class T>
struct Unref {
    T* object = nullptr;
    ~Unref() {
        if (object) g_object_unref(object);
    }
};

bool not_answered(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

KeyringError take_error(GError* error, Call& call) {
    KeyringError out;
    if (!error) {
        out.description = "unknown Secret Service failure";
        return out;
    }
    out.description = error->message ? error->message : "unknown Secret Service failure";
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        out.fault = KeyringFault::Locked;
    } else if (not_answered(error)) {
        out.fault = KeyringFault::NoAnswer;
        out.description =
            call.stopped() ? "the keyring call was stopped" : "the Secret Service did not answer in time";
    } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
        out.fault = KeyringFault::Unavailable;
        call.service_gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    }
    g_error_free(error);
    return out;
}

tl::unexpected<KeyringError> locked() { return tl::unexpected(KeyringError{KeyringFault::Locked, kLocked}); }

// Locked items included: the password calls of libsecret skip them, or
// bring up an unlock prompt, and either would hide a locked keyring.
KeyringResult<Items> search(Call& call, const std::string& service, const std::string* account,
                            SecretSearchFlags flags, const std::string* provider = nullptr) {
    Attributes attributes(service, account, provider);
    GError* error = nullptr;
    Items found;
    found.list = secret_service_search_sync(nullptr, item_schema(), attributes.table,
                                            static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL),
                                            call.cancellable(), &error);
    if (error) return tl::unexpected(take_error(error, call));
    return found;
}

// libsecret keeps its connection to the service that answered first; once
// that service has left the bus, every call would go to its old name.
// Dropping the connection lets the next call reach the service now running.
// Only then: a service that is there but slow would only be asked twice.
template <class Operation>
auto reaching_current_service(Call& call, Operation operation) {
    auto result = operation();
    if (!result && call.service_gone) {
        call.service_gone = false;
        secret_service_disconnect();
        result = operation();
    }
    return result;
}

// A read for the provider adopts an item saved before providers were recorded.
void mark_for(Call& call, SecretItem* item, const std::string& service, const std::string& account,
              const std::string& provider) {
    Attributes attributes(service, &account, &provider);
    GError* error = nullptr;
    secret_item_set_attributes_sync(item, item_schema(), attributes.table, call.cancellable(), &error);
    if (error) g_error_free(error);  // the item still counts as the provider's; recorded on a later read
}

std::optional<std::string> secret_of(SecretItem* item) {
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string secret(data ? data : "", data ? length : 0);
    secret_value_unref(value);
    return secret;
}

struct DefaultCollection {
    std::string path;  // empty: there is none
    bool locked = false;
};

KeyringResult<DefaultCollection> default_collection(Call& call) {
    GError* error = nullptr;
    Unref<SecretService> service{secret_service_get_sync(SECRET_SERVICE_NONE, call.cancellable(), &error)};
    if (error) return tl::unexpected(take_error(error, call));
    Unref<SecretCollection> collection{secret_collection_for_alias_sync(
        service.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call.cancellable(), &error)};
    if (error) return tl::unexpected(take_error(error, call));
    if (!collection.object) return DefaultCollection{};
    return DefaultCollection{g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.object)),
                             secret_collection_get_locked(collection.object) != FALSE};
}

// Storing into a locked collection would bring up the unlock prompt.
KeyringResult<void> default_collection_unlocked(Call& call) {
    auto collection = default_collection(call);
    if (!collection) return tl::unexpected(collection.error());
    if (collection->locked) return locked();
    return {};
}

// A prompt belongs to the service that made it: a service started anew would not know it.
GVariant* call_service(Call& call, GDBusConnection* bus, const char* path, const char* interface,
                       const char* method, GVariant* args, const GVariantType* reply_type, GError** error,
                       GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, args, reply_type,
                                       flags, G_MAXINT, call.cancellable(), error);
}

// An object the unlock asked for: a collection or an item.
struct Lockable {
    std::string path;
    const char* interface;
};

// Asked of the service itself: libsecret's proxies only learn of a change on
// the main loop.
bool all_unlocked(Call& call, GDBusConnection* bus, const std::vector<Lockable>& objects) {
    for (const auto& object : objects) {
        GError* error = nullptr;
        GVariant* reply = call_service(call, bus, object.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                       g_variant_new("(ss)", object.interface, "Locked"), G_VARIANT_TYPE("(v)"),
                                       &error, G_DBUS_CALL_FLAGS_NO_AUTO_START);
        if (error) {
            g_error_free(error);
            return false;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        bool is_locked = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        if (is_locked) return false;
    }
    return true;
}

// Where one wait for a prompt stands.
struct PromptWait {
    bool completed = false;
    bool dismissed = false;
    bool timed_out = false;  // or cancelled
    bool check_due = false;
};

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    auto* wait = static_cast<PromptWait*>(data);
    gboolean dismissed = TRUE;
    GVariant* result = nullptr;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
        g_variant_get(parameters, "(bv)", &dismissed, &result);
        if (result) g_variant_unref(result);
    }
    wait->dismissed = dismissed != FALSE;
    wait->completed = true;
}

gboolean on_wait_cancelled(GCancellable*, gpointer data) {
    static_cast<PromptWait*>(data)->timed_out = true;
    return G_SOURCE_REMOVE;
}

// A cancellable source calls back with the cancellable first, as GLib documents it.
GSourceFunc as_source_func(GCancellableSourceFunc callback) {
    return reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback));
}

gboolean on_unlock_check(gpointer data) {
    static_cast<PromptWait*>(data)->check_due = true;
    return G_SOURCE_CONTINUE;
}

GSource* attach(GSource* source, GMainContext* context, GSourceFunc callback, PromptWait* wait) {
    g_source_set_callback(source, callback, wait, nullptr);
    g_source_attach(source, context);
    return source;
}

void drop(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
}

// Shows the prompt and waits, on a context of this thread's own, until the
// call's deadline for the user to answer it or for the objects to be
// unlocked another way. A prompt left unanswered is never dismissed from
// here: it stays the user's to answer or close, and some services end when
// told to dismiss one. True when the objects are unlocked.
bool run_prompt(Call& call, GDBusConnection* bus, const char* prompt, const std::vector<Lockable>& objects) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    PromptWait wait;
    guint subscription =
        g_dbus_connection_signal_subscribe(bus, "org.freedesktop.secrets", "org.freedesktop.Secret.Prompt", "Completed",
                                           prompt, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, &wait,
                                           nullptr);
    GError* error = nullptr;
    GVariant* shown = call_service(call, bus, prompt, "org.freedesktop.Secret.Prompt", "Prompt",
                                   g_variant_new("(s)", ""), nullptr, &error, G_DBUS_CALL_FLAGS_NO_AUTO_START);
    if (shown) g_variant_unref(shown);
    bool granted = false;
    if (error) {
        g_error_free(error);
    } else {
        // The call's cancellable ends the wait at its deadline, or at a stop.
        GSource* ended = g_cancellable_source_new(call.cancellable());
        g_source_set_callback(ended, as_source_func(on_wait_cancelled), &wait, nullptr);
        g_source_attach(ended, context);
        GSource* checks = attach(g_timeout_source_new(kUnlockCheckMs), context, on_unlock_check, &wait);
        while (!wait.completed && !wait.timed_out && !granted) {
            g_main_context_iteration(context, TRUE);
            if (wait.check_due) {
                wait.check_due = false;
                granted = all_unlocked(call, bus, objects);
            }
        }
        drop(checks);
        drop(ended);
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return granted || (wait.completed && !wait.dismissed) || all_unlocked(call, bus, objects);
}

class SecretServiceKeyring final : public secrets::Keyring {
public:
    KeyringResult<std::optional<std::string>> read(const std::string& service, const std::string& account,
                                                   const std::string& provider, Unmarked unmarked_items,
                                                   SecretDeadline deadline) override {
        Call call(deadlines_, deadline);
        return reaching_current_service(call, [&] { return read_once(call, service, account, provider, unmarked_items); });
    }

    KeyringResult<void> write(const std::string& service, const std::string& account, const std::string& provider,
                              const std::string& secret, SecretDeadline deadline) override {
        Call call(deadlines_, deadline);
        return reaching_current_service(call, [&] { return write_once(call, service, account, provider, secret); });
    }

    KeyringResult<bool> erase(const std::string& service, const std::string& account,
                              SecretDeadline deadline) override {
        Call call(deadlines_, deadline);
        return reaching_current_service(call, [&] { return erase_once(call, service, account); });
    }

    KeyringResult<bool> unlock(const std::string& service, std::chrono::milliseconds timeout) override {
        Call call(deadlines_, secret_deadline_in(timeout));
        return reaching_current_service(call, [&] { return unlock_once(call, service); });
    }

    void cancel_all() override { deadlines_.cancel_all(); }

private:
    static KeyringResult<std::optional<std::string>> read_once(Call& call, const std::string& service,
                                                               const std::string& account, const std::string& provider,
                                                               Unmarked unmarked_items) {
        bool any_locked = false;
        // The provider's own item first, then one saved before providers were recorded.
        auto found = search(call, service, &account, SECRET_SEARCH_LOAD_SECRETS, &provider);
        if (!found) return tl::unexpected(found.error());
        for (GList* at = found->list; at; at = at->next) {
            auto* item = SECRET_ITEM(at->data);
            if (secret_item_get_locked(item)) {
                any_locked = true;
                continue;
            }
            if (auto secret = secret_of(item)) return secret;
        }
        if (unmarked_items == Unmarked::Adopt) {
            auto all = search(call, service, &account, SECRET_SEARCH_LOAD_SECRETS);
            if (!all) return tl::unexpected(all.error());
            for (GList* at = all->list; at; at = at->next) {
                auto* item = SECRET_ITEM(at->data);
                if (!unmarked(item)) continue;
                if (secret_item_get_locked(item)) {
                    any_locked = true;
                    continue;
                }
                if (auto secret = secret_of(item)) {
                    mark_for(call, item, service, account, provider);
                    return secret;
                }
            }
        }
        if (any_locked) return locked();
        return std::optional<std::string>();
    }

    // Whose item an unmarked one was is known only to the read that adopts
    // it: a save for another provider goes beside it and leaves it as it is.
    static KeyringResult<void> write_once(Call& call, const std::string& service, const std::string& account,
                                          const std::string& provider, const std::string& secret) {
        auto found = search(call, service, &account, SECRET_SEARCH_NONE);
        if (!found) return tl::unexpected(found.error());
        if (found->any_locked()) return locked();
        if (auto open = default_collection_unlocked(call); !open) return open;

        Attributes attributes(service, &account, &provider);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        std::string label = service + " (" + account + ")";
        GError* error = nullptr;
        gboolean stored = secret_password_storev_binary_sync(item_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                             label.c_str(), value, call.cancellable(), &error);
        secret_value_unref(value);
        if (!stored || error) return tl::unexpected(take_error(error, call));
        return {};
    }

    static KeyringResult<bool> erase_once(Call& call, const std::string& service, const std::string& account) {
        auto found = search(call, service, &account, SECRET_SEARCH_NONE);
        if (!found) return tl::unexpected(found.error());
        if (!found->list) return false;
        if (found->any_locked()) return locked();
        for (GList* at = found->list; at; at = at->next) {
            GError* error = nullptr;
            secret_item_delete_sync(SECRET_ITEM(at->data), call.cancellable(), &error);
            if (error) return tl::unexpected(take_error(error, call));
        }
        return true;
    }

    // The service's items and the default collection, where a first key goes.
    static KeyringResult<bool> unlock_once(Call& call, const std::string& service) {
        auto found = search(call, service, nullptr, SECRET_SEARCH_NONE);
        if (!found) return tl::unexpected(found.error());
        auto collection = default_collection(call);
        if (!collection) return tl::unexpected(collection.error());
        std::vector<Lockable> objects;
        if (collection->locked) objects.push_back({collection->path, "org.freedesktop.Secret.Collection"});
        for (GList* at = found->list; at; at = at->next)
            if (secret_item_get_locked(SECRET_ITEM(at->data)))
                objects.push_back({g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data)), "org.freedesktop.Secret.Item"});
        if (objects.empty()) return true;

        GError* error = nullptr;
        Unref<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, call.cancellable(), &error)};
        if (error) return tl::unexpected(take_error(error, call));
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        for (const auto& object : objects) g_variant_builder_add(&paths, "o", object.path.c_str());
        GVariant* reply = call_service(call, bus.object, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                       "Unlock", g_variant_new("(ao)", &paths), G_VARIANT_TYPE("(aoo)"), &error);
        if (error) return tl::unexpected(take_error(error, call));
        GVariant* unlocked = nullptr;
        const char* prompt = nullptr;
        g_variant_get(reply, "(@ao&o)", &unlocked, &prompt);
        bool granted = g_variant_n_children(unlocked) > 0;
        if (std::string_view(prompt) != "/") granted = run_prompt(call, bus.object, prompt, objects);
        g_variant_unref(unlocked);
        g_variant_unref(reply);
        return granted;
    }

    CallDeadlines deadlines_;
};

}  // namespace

std::unique_ptr<secrets::Keyring> make_secret_service_keyring() {
    return std::make_unique<SecretServiceKeyring>();
}

}  // namespace korvala::platform::secret_service
