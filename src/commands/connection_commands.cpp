/*
 * Serves the page's connection commands, which edit the connections in the settings document, and
 * for some the action catalogue and the keyring. Create, update and child creation work on a copy
 * of the settings under the settings lock, then the catalogue lock, and hand both to
 * connections::finish_change; delete and reorder edit the live document and save it themselves.
 * Keyring work goes through the secret store's timed lock with a deadline, and get_connections,
 * delete_connection and key saves reach it only after the settings lock is released. A key save
 * that meets a locked keyring asks for an unlock and tries once more.
 */
#include "commands/connection_commands.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "application/pipeline.hpp"
#include "commands/command_support.hpp"
#include "commands/request_records.hpp"
#include "config/settings_file.hpp"
#include "config/url_rules.hpp"
#include "domain/ids.hpp"
#include "domain/ui_text.hpp"

namespace korvala::commands {
namespace {

using domain::ConnectionDefinition;
using Connections = std::vector<ConnectionDefinition>;

// get_connections replies within 3 s; what the keyring leaves is for the rest of the command.
constexpr std::chrono::milliseconds kListSecretWait{2500};
// Why a key save or delete did not reach the keyring: the secret-store lock
// stayed held by a call that waits for the service.
constexpr const char* kKeyringBusy = "the Secret Service did not answer in time";

Connections::iterator find_connection(Connections& list, const std::string& id) {
    // Returns the first connection with the id, or end() when there is none.
    return std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.connection_id == id; });
}

bool is_child_of(const ConnectionDefinition& connection, const std::string& parent_id) {
    // A top-level connection has no parent_id and is never anyone's child.
    return connection.parent_id && *connection.parent_id == parent_id;
}

// Which connections have a key. The settings are copied first: no keyring
// call is made under the settings lock. Once the service (or the lock, held
// by another keyring call) has not answered by the deadline, the rest read
// as having none, as a failed lookup does.
std::vector<bool> connections_with_key(shell::AppState& state, const Connections& connections) {
    // One deadline covers both the wait for the lock and every lookup, so the whole check ends
    // within 2.5 s.
    const auto deadline = secret_deadline_in(kListSecretWait);
    std::vector<bool> has_secret(connections.size(), false);
    auto& store = *state.secret_store;
    if (!store.value) return has_secret;
    // A timed lock: when another keyring call holds it past the deadline, owns_lock() is false and
    // no lookup is made.
    std::unique_lock secret_lock(store.mutex, deadline);
    std::size_t answered = 0;
    if (secret_lock.owns_lock()) {
        for (; answered < connections.size(); ++answered) {
            const auto& connection = connections[answered];
            auto parent_provider = application::pipeline::parent_provider(connections, connection);
            auto key = application::pipeline::connection_api_key(*store.value, connection, parent_provider, deadline);
            // An unanswered lookup ends the loop, leaving answered as the count done; e.g. 5
            // connections with the third unanswered give answered = 2 and a warning for 3 of 5.
            if (key.unanswered) break;
            // A key behind the locked keyring is still there.
            has_secret[answered] = key.secret || key.locked;
        }
    }
    // Also reached when the lock was never taken: answered is then 0 and every connection is
    // counted.
    if (answered < connections.size())
        spdlog::warn("[cmd] get_connections: the keyring did not answer within {} ms; {} of {} connections read "
                     "has_secret false unasked",
                     kListSecretWait.count(), connections.size() - answered, connections.size());
    return has_secret;
}

Result<json::Json> get_connections(shell::AppState& state) {
    Connections connections;
    {
        std::lock_guard settings_lock(state.settings->mutex);
        // Copied so the keyring check below runs with the settings lock released.
        connections = state.settings->document.connections;
    }
    auto has_secret = connections_with_key(state, connections);
    json::Json reply = json::Json::array();
    for (std::size_t i = 0; i < connections.size(); ++i) {
        // Passed through a generic object: the keys come out sorted.
        nlohmann::json object = json::to_sorted(json::write(connections[i]));
        object["has_secret"] = static_cast<bool>(has_secret[i]);
        // Converted back to the ordered form for the reply, keeping the sorted key order, with
        // has_secret among them.
        reply.push_back(json::to_ordered(object));
    }
    return reply;
}

// What the next start would clear from settings.json is refused here, so
// that what is accepted and used is also what is kept.
std::optional<std::string> refused_url(const ConnectionDefinition& connection) {
    const auto& endpoint = connection.endpoint_url;
    // An absent or empty URL is accepted; the endpoint rule is told whether the connection's
    // provider is a local one.
    if (endpoint && !endpoint->empty() &&
        !settings::endpoint_url_allowed(*endpoint, settings::is_local_provider(connection.provider_id)))
        return i18n::t("error.endpoint_url_refused");
    const auto& token = connection.token_url;
    if (token && !token->empty() && !settings::token_url_allowed(*token)) return i18n::t("error.token_url_refused");
    return std::nullopt;
}

Result<json::Json> create_connection(shell::AppState& state, ConnectionDefinition connection) {
    // Lock order is settings, then catalogue, as in the other connection commands.
    std::lock_guard settings_lock(state.settings->mutex);
    std::unique_lock catalog_lock(state.action_catalog->mutex);
    auto settings = state.settings->document;  // applied by finish_change
    if (find_connection(settings.connections, connection.connection_id) != settings.connections.end())
        return fail(i18n::t("error.conn_already_exists"));
    if (auto refused = refused_url(connection)) return fail(*refused);
    // A new connection goes at the end of the list.
    settings.connections.push_back(connection);
    return connections::finish_change(state, std::move(settings), catalog_lock, std::move(connection));
}

Result<json::Json> update_connection(shell::AppState& state, const std::string& connection_id,
                                     ConnectionDefinition connection) {
    std::lock_guard settings_lock(state.settings->mutex);
    std::unique_lock catalog_lock(state.action_catalog->mutex);
    auto settings = state.settings->document;  // applied by finish_change
    // The stored connection is found by the id in the call, so the record may carry a new id.
    auto target = find_connection(settings.connections, connection_id);
    if (target == settings.connections.end()) return fail(i18n::t("error.conn_not_found"));
    // A record that carries another existing connection's id would leave two
    // entries under one id, and the later reconciliation would overwrite the
    // other connection with this one.
    if (connection.connection_id != connection_id &&
        find_connection(settings.connections, connection.connection_id) != settings.connections.end())
        return fail(i18n::t("error.conn_already_exists"));
    // After the id checks, the stored record is replaced whole by the one sent.
    if (auto refused = refused_url(connection)) return fail(*refused);
    *target = connection;
    return connections::finish_change(state, std::move(settings), catalog_lock, std::move(connection));
}

// Removes the connections' keys, waiting a few seconds at most for the
// secret-store lock and the service; a key that stays is logged, as the
// store logs a failed delete.
void remove_keys(shell::AppState& state, const std::vector<std::string>& ids) {
    auto& store = *state.secret_store;
    if (!store.value) return;
    const auto deadline = secret_deadline_in(kSecretChangeWait);
    std::unique_lock secret_lock(store.mutex, deadline);
    // Without the lock no delete is tried: each key is logged as left behind, naming its keyring
    // account.
    if (!secret_lock.owns_lock()) {
        for (const auto& id : ids)
            spdlog::error("Failed to delete secret '{}' from keyring: {}. Manual cleanup in your OS keychain may be "
                          "required.",
                          secret_account(id, kApiKeyCategory), kKeyringBusy);
        return;
    }
    for (const auto& id : ids) store.value->remove(id, deadline);
}

// The settings change under the settings lock; the keys go after it is released.
Result<json::Json> delete_connection(shell::AppState& state, const std::string& connection_id) {
    // Works on the live document, not a copy, and saves it itself.
    std::unique_lock settings_lock(state.settings->mutex);
    auto& settings = state.settings->document;
    auto& list = settings.connections;
    auto found = find_connection(list, connection_id);
    if (found == list.end()) return fail(i18n::t("error.conn_not_found"));

    std::vector<std::string> removed{connection_id};
    // Deleting a top-level connection takes its children with it; deleting a child removes that
    // child alone.
    if (!found->parent_id)
        for (const auto& c : list)
            if (is_child_of(c, connection_id)) removed.push_back(c.connection_id);
    auto is_removed = [&](const std::string& id) {
        return std::find(removed.begin(), removed.end(), id) != removed.end();
    };
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& c) { return is_removed(c.connection_id); }),
               list.end());

    // Each routing default that pointed at a removed connection passes to the first remaining
    // connection with that capability, which also gains it in default_for; with none left it is
    // cleared. E.g. removing parent P and its child C, the llm default C, from [P, C, X(stt),
    // Y(llm)] makes Y the llm default.
    for (std::string_view name : {"llm", "stt", "vision"}) {
        auto current = connections::routing_default(settings.routing_defaults, name);
        if (!current || !is_removed(*current)) continue;
        auto capability = domain::capability_from_str(name);
        auto heir = std::find_if(list.begin(), list.end(), [&](const auto& c) {
            return std::find(c.capabilities.begin(), c.capabilities.end(), *capability) != c.capabilities.end();
        });
        if (heir == list.end()) {
            connections::set_routing_default(settings.routing_defaults, name, std::nullopt);
            continue;
        }
        if (std::find(heir->default_for.begin(), heir->default_for.end(), *capability) == heir->default_for.end())
            heir->default_for.push_back(*capability);
        connections::set_routing_default(settings.routing_defaults, name, heir->connection_id);
    }

    auto saved = settings::save(settings, state.settings_path);
    // Released before remove_keys, which may wait seconds for the keyring; the save's result is
    // checked only after.
    settings_lock.unlock();
    remove_keys(state, removed);
    if (!saved) return fail(saved.error().message);
    emit_refresh(state);
    return status_reply("deleted");
}

// Top-level connections named in the order are placed in that order, each followed by its
// children: first those the order names, in its order, then the rest in their current order.
// Unplaced connections follow in their current order. E.g. current [A, a1, a2, B] with a1 and a2
// children of A and order [B, a2, A] gives [B, A, a2, a1].
Result<json::Json> reorder_connections(shell::AppState& state, const std::vector<std::string>& order) {
    std::lock_guard settings_lock(state.settings->mutex);
    auto& settings = state.settings->document;
    const Connections current = settings.connections;

    std::map<std::string, const ConnectionDefinition*> by_id;
    for (const auto& c : current) by_id[c.connection_id] = &c;
    std::set<std::string> placed;
    Connections result;
    auto place = [&](const std::string& id) {
        // at() cannot miss: every id placed was found in by_id before.
        result.push_back(*by_id.at(id));
        placed.insert(id);
    };

    for (const auto& id : order) {
        if (placed.count(id) || by_id.empty()) continue;
        auto found = by_id.find(id);
        // Ids not in the list and children are skipped here; children are placed only after their
        // parent.
        if (found == by_id.end() || found->second->parent_id) continue;
        place(id);
        // Its children follow it: first those the order names, then the rest in their current order.
        std::vector<std::string> children;
        for (const auto& named : order) {
            auto child = by_id.find(named);
            if (child != by_id.end() && is_child_of(*child->second, id) && !placed.count(named))
                children.push_back(named);
        }
        for (const auto& c : current) {
            if (is_child_of(c, id) && !placed.count(c.connection_id) &&
                std::find(children.begin(), children.end(), c.connection_id) == children.end())
                children.push_back(c.connection_id);
        }
        for (const auto& child : children)
            if (!placed.count(child)) place(child);
    }
    // Connections neither named nor under a named parent keep their relative order at the end.
    for (const auto& c : current)
        if (!placed.count(c.connection_id)) result.push_back(c);

    settings.connections = std::move(result);
    if (auto saved = settings::save(settings, state.settings_path); !saved) return fail(saved.error().message);
    emit_refresh(state);
    return status_reply("reordered");
}

// Sets compare capability lists whatever their order and duplicates.
std::set<std::string> name_set(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

std::set<std::string> name_set(const std::vector<domain::Capability>& capabilities) {
    std::set<std::string> names;
    for (auto capability : capabilities) names.emplace(domain::capability_text(capability));
    return names;
}

std::vector<domain::Capability> capabilities_of(const std::vector<std::string>& names) {
    std::vector<domain::Capability> out;
    // Names that are not a known capability are dropped.
    for (const auto& name : names)
        if (auto capability = domain::capability_from_str(name)) out.push_back(*capability);
    return out;
}

std::string without_add_prefix(std::string label) {
    static constexpr std::string_view kAdd = "Add ";
    // Every "Add " is removed, and the search resumes where the cut was, so "Add Add speech"
    // becomes "speech".
    for (auto at = label.find(kAdd); at != std::string::npos; at = label.find(kAdd, at)) label.erase(at, kAdd.size());
    return label;
}

Result<json::Json> create_child_connection(shell::AppState& state, const std::string& parent_id,
                                           const CreateChildRequest& request) {
    // Lock order is settings, provider registry, then catalogue.
    std::lock_guard settings_lock(state.settings->mutex);
    auto& registry = *state.provider_registry;
    std::lock_guard registry_lock(registry.mutex);
    std::unique_lock catalog_lock(state.action_catalog->mutex);
    auto settings = state.settings->document;  // applied by finish_change
    auto& list = settings.connections;

    auto parent_it = find_connection(list, parent_id);
    if (parent_it == list.end()) return fail(i18n::t("error.parent_not_found"));
    const ConnectionDefinition parent = *parent_it;
    // Only one level of children: a child cannot take children of its own.
    if (parent.parent_id) return fail(i18n::t("error.no_grandchildren"));
    const auto* descriptor = registry.value.descriptor(parent.provider_id);
    if (!descriptor) return fail(i18n::t("error.provider_unknown", {{"provider_id", parent.provider_id}}));
    auto preset_it = std::find_if(descriptor->child_presets.begin(), descriptor->child_presets.end(),
                                  [&](const auto& p) { return p.preset_id == request.preset_id; });
    if (preset_it == descriptor->child_presets.end()) return fail(i18n::t("error.child_preset_not_found"));
    const application::ChildPreset& preset = *preset_it;
    const auto preset_caps = name_set(preset.capabilities);
    // A sibling with the same model and the same set of capabilities already counts as this
    // preset.
    bool duplicate = std::any_of(list.begin(), list.end(), [&](const auto& c) {
        return is_child_of(c, parent_id) && c.model_id == preset.model_id && name_set(c.capabilities) == preset_caps;
    });
    if (duplicate) return fail(i18n::t("error.child_already_exists"));

    ConnectionDefinition child;
    child.connection_id = domain::new_id();
    // The name is the parent's, an em dash, and the preset's label text without its "Add " prefix.
    child.display_name = parent.display_name + " \u2014 " + without_add_prefix(i18n::t(preset.label));
    child.provider_id = parent.provider_id;
    child.auth_method = parent.auth_method;
    child.endpoint_url = parent.endpoint_url;
    child.token_url = parent.token_url;
    child.api_version = parent.api_version;
    child.capabilities = capabilities_of(preset.capabilities);
    child.default_for = capabilities_of(preset.default_for);
    child.model_id = preset.model_id;
    child.parent_id = parent_id;
    auto caps = descriptor->model_caps.find(preset.model_id);
    // A model whose capabilities in the descriptor include "audio" gets the audio prompts and
    // "transcribe" mode; any other gets the default system prompt.
    bool takes_audio = caps != descriptor->model_caps.end() &&
                       std::find(caps->second.begin(), caps->second.end(), "audio") != caps->second.end();
    if (takes_audio) {
        child.system_prompt = i18n::t("prompt.audio_answer");
        child.system_prompt_transcribe = i18n::t("prompt.audio_transcription");
        child.audio_mode = "transcribe";
    } else {
        child.system_prompt = ConnectionDefinition::default_system_prompt();
    }

    // After the parent and the children that directly follow it.
    auto at = std::find_if(std::next(find_connection(list, parent_id)), list.end(),
                           [&](const auto& c) { return !is_child_of(c, parent_id); });
    list.insert(at, child);

    // Siblings share a capability's default by their presets' priority.
    auto priority_of = [&](const std::string& model_id) {
        // A sibling's priority is that of the first preset with its model, or 0 when no preset has
        // it.
        for (const auto& p : descriptor->child_presets)
            if (p.model_id == model_id) return p.default_priority;
        return std::int32_t{0};
    };
    const auto contested = child.default_for;
    // Loops over a copy, since the child's own default_for may shrink inside. A lower-priority
    // child gives up the capability; an equal or higher one takes it from the sibling. E.g. child
    // 5 against sibling 10 drops it; against sibling 5, the sibling loses it.
    for (auto capability : contested) {
        for (auto& sibling : list) {
            if (!is_child_of(sibling, parent_id) || sibling.connection_id == child.connection_id) continue;
            auto held = std::find(sibling.default_for.begin(), sibling.default_for.end(), capability);
            if (held == sibling.default_for.end()) continue;
            if (preset.default_priority < priority_of(sibling.model_id))
                child.default_for.erase(std::remove(child.default_for.begin(), child.default_for.end(), capability),
                                        child.default_for.end());
            else
                sibling.default_for.erase(held);
        }
    }
    // The list holds the copy made before the contest, so it is overwritten with the child's final
    // default_for.
    if (auto stored = find_connection(list, child.connection_id); stored != list.end()) *stored = child;
    return connections::finish_change(state, std::move(settings), catalog_lock, std::move(child));
}

// The settings page never holds stored credentials, so it sends only the members the
// user typed; the others are taken from what is stored (or left empty), so that a
// new client secret does not erase the client id and app key. Anything that is not
// such an object, or already has all three members, is stored as sent.
std::string completed_oauth_credentials(const std::string& sent, const std::optional<std::string>& stored) {
    // E.g. sent {"client_secret":"s"} with stored {"client_id":"i","app_key":"k"} gives
    // {"client_id":"i","client_secret":"s","app_key":"k"}; a member missing from both, or stored
    // as a non-string, becomes "". Members outside the three are dropped here.
    static constexpr std::array<const char*, 3> kMembers = {"client_id", "client_secret", "app_key"};
    auto given = json::parse(sent);
    if (!given || !given->is_object()) return sent;
    if (std::all_of(kMembers.begin(), kMembers.end(), [&](const char* m) { return given->contains(m); }))
        return sent;
    json::Json kept = json::Json::object();
    if (stored) {
        if (auto old = json::parse(*stored); old && old->is_object()) kept = std::move(*old);
    }
    json::Json credentials = json::Json::object();
    for (const char* member : kMembers) {
        if (auto it = given->find(member); it != given->end())
            credentials[member] = *it;
        else if (auto was = kept.find(member); was != kept.end() && was->is_string())
            credentials[member] = *was;
        else
            credentials[member] = "";
    }
    return json::dump_compact(credentials);
}

// What a key save needs to know of its connection; none when it is gone.
struct SecretTarget {
    // The provider the key is stored under.
    std::string provider_id;
    // True when the connection's auth_method is "oauth2".
    bool oauth = false;
};

std::optional<SecretTarget> secret_target(shell::AppState& state, const std::string& connection_id) {
    // Read under the settings lock, which is released on return, before any keyring wait.
    std::lock_guard settings_lock(state.settings->mutex);
    auto& list = state.settings->document.connections;
    auto connection = find_connection(list, connection_id);
    if (connection == list.end()) return std::nullopt;
    return SecretTarget{connection->provider_id, connection->auth_method == "oauth2"};
}

// Stores the key as the connection now is. `met_lock`: the keyring refused it as locked.
Result<json::Json> store_secret(shell::AppState& state, const std::string& connection_id, const std::string& sent,
                                bool& met_lock) {
    auto target = secret_target(state, connection_id);
    if (!target) return fail(i18n::t("error.conn_not_found"));
    auto& store = *state.secret_store;
    if (!store.value) return fail("No secret store");
    const auto deadline = secret_deadline_in(kSecretChangeWait);
    std::unique_lock secret_lock(store.mutex, deadline);
    // The secret-store lock not taken by the deadline fails the save without a keyring call.
    if (!secret_lock.owns_lock()) return fail(std::string("Failed to save secret: ") + kKeyringBusy);
    // A save never adopts an item saved before providers were recorded: it
    // may be another provider's key, and the write would replace it.
    std::string secret = sent;
    // Only OAuth credentials are merged with what is stored; any other key is stored as sent.
    if (target->oauth) {
        auto stored = store.value->lookup(connection_id, std::string(kApiKeyCategory), target->provider_id,
                                          Unmarked::Skip, deadline);
        secret = completed_oauth_credentials(sent, stored.secret);
    }
    if (auto stored = store.value->set(connection_id, target->provider_id, secret, deadline); !stored) {
        // met_lock is set only on a failed write, from the store's own report of a locked keyring.
        met_lock = store.value->keyring_locked();
        return fail(stored.error().message);
    }
    return status_reply("saved");
}

// Runs on a worker that may wait: a locked keyring brings up the desktop's
// unlock prompt, and the key is stored once the user has answered it.
Result<json::Json> save_connection_secret(shell::AppState& state, const std::string& connection_id,
                                          const SaveSecretRequest& payload) {
    // An empty key is refused before any lookup.
    if (payload.secret.empty()) return fail(i18n::t("error.secret_required"));
    bool met_lock = false;
    auto saved = store_secret(state, connection_id, payload.secret, met_lock);
    // Only a failure caused by a locked keyring is retried; success and other failures return at
    // once.
    if (saved || !met_lock) return saved;
    // Set once at setup; no lock is held while the user answers, and the
    // connection is read again after.
    std::shared_ptr<WritableSecretStore> secrets = state.secret_store->value;
    // With no store, or an unlock that fails, the first failure is returned.
    if (!secrets || !secrets->unlock_keyring()) return saved;
    // One more attempt, re-reading the connection, which may have changed or gone while the user
    // answered.
    return store_secret(state, connection_id, payload.secret, met_lock);
}

}  // namespace

void register_connection_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states) {
    // Off the main thread: the keyring may take seconds to answer, or never answer.
    dispatcher.add("get_connections", shell::Runs::Async, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        spdlog::info("[cmd] get_connections called");
        return get_connections(**state);
    });

    dispatcher.add("create_connection", shell::Runs::Main,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto connection = shell::arg<ConnectionDefinition>(call, "connection");
                       if (!connection) return tl::unexpected(connection.error());
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());
                       return create_connection(**state, std::move(*connection));
                   });

    dispatcher.add("update_connection", shell::Runs::Main,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto id = shell::arg<std::string>(call, "connectionId");
                       if (!id) return tl::unexpected(id.error());
                       auto connection = shell::arg<ConnectionDefinition>(call, "connection");
                       if (!connection) return tl::unexpected(connection.error());
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());
                       return update_connection(**state, *id, std::move(*connection));
                   });

    // Off the main thread too, as removing the keys may wait on the keyring.
    dispatcher.add("delete_connection", shell::Runs::Async,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto id = shell::arg<std::string>(call, "connectionId");
                       if (!id) return tl::unexpected(id.error());
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());
                       return delete_connection(**state, *id);
                   });

    dispatcher.add("reorder_connections", shell::Runs::Main,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto order = shell::arg<std::vector<std::string>>(call, "order");
                       if (!order) return tl::unexpected(order.error());
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());
                       return reorder_connections(**state, *order);
                   });

    dispatcher.add("create_child_connection", shell::Runs::Main,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto parent_id = shell::arg<std::string>(call, "parentId");
                       if (!parent_id) return tl::unexpected(parent_id.error());
                       auto request = shell::arg<CreateChildRequest>(call, "request");
                       if (!request) return tl::unexpected(request.error());
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());
                       return create_child_connection(**state, *parent_id, *request);
                   });

    // Off the main thread: the unlock prompt can keep it waiting on the user.
    dispatcher.add("save_connection_secret", shell::Runs::Async,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto id = shell::arg<std::string>(call, "connectionId");
                       if (!id) return tl::unexpected(id.error());
                       auto payload = shell::arg<SaveSecretRequest>(call, "payload");
                       if (!payload) return tl::unexpected(payload.error());
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());
                       return save_connection_secret(**state, *id, *payload);
                   });
}

}  // namespace korvala::commands
