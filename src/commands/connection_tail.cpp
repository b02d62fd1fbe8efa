/*
 * Keeps each connection's default flags in step with the routing defaults, and finishes every
 * connection change. reconcile_defaults works on capability names. It decides which capabilities
 * the changed connection keeps or claims, points their routing slots at it and strips those names
 * from the other connections. It then hands any default the connection gave up to another
 * connection. finish_change runs this on the caller's copy of the settings, checks that the copy
 * serializes, installs it and enables default actions. It then releases the catalogue lock, syncs
 * hotkeys, saves and emits refresh, in that order.
 */
#include <algorithm>
#include <array>

#include "commands/action_commands.hpp"
#include "commands/command_support.hpp"
#include "commands/connection_commands.hpp"
#include "config/settings_file.hpp"
#include "infrastructure/action_catalog/default_actions.hpp"

namespace korvala::connections {
namespace {

using domain::Capability;
using domain::ConnectionDefinition;

// The member that holds a capability's default, for a const or mutable document.
template <class Routing>
auto routing_slot(Routing& defaults, std::string_view capability) -> decltype(&defaults.default_llm_connection_id) {
    // The return type follows the constness of Routing, so a const document yields a pointer that
    // cannot be written through. Any name but these three gives nullptr, which routing_default
    // reads as no default and set_routing_default as nothing to set.
    if (capability == "llm") return &defaults.default_llm_connection_id;
    if (capability == "stt") return &defaults.default_stt_connection_id;
    if (capability == "vision") return &defaults.default_vision_connection_id;
    return nullptr;
}

// Comparisons below are made on capability texts, so lists of enum values are turned into names
// first.
std::vector<std::string> names_of(const std::vector<Capability>& capabilities) {
    std::vector<std::string> names;
    for (auto capability : capabilities) names.emplace_back(domain::capability_text(capability));
    return names;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A name that is not a known capability is never found.
bool has_capability(const std::vector<Capability>& list, std::string_view name) {
    auto capability = domain::capability_from_str(name);
    return capability && std::find(list.begin(), list.end(), *capability) != list.end();
}

// Adds a capability at most once; unknown names are ignored.
void add_capability(std::vector<Capability>& list, std::string_view name) {
    auto capability = domain::capability_from_str(name);
    if (capability && std::find(list.begin(), list.end(), *capability) == list.end()) list.push_back(*capability);
}

// Removes every occurrence, not just the first.
void remove_capability(std::vector<Capability>& list, std::string_view name) {
    auto capability = domain::capability_from_str(name);
    if (capability) list.erase(std::remove(list.begin(), list.end(), *capability), list.end());
}

// The text list also holds the speech paste action, so a text connection enables it too, though
// without setting its speech connection.
constexpr std::array<std::string_view, 1> kSpeechDefaultActions{action_catalog::kSttPasteId};
constexpr std::array<std::string_view, 6> kTextDefaultActions{"default_rewrite",      "default_rewrite_en",
                                                              "default_correction",   "default_translate_en",
                                                              "default_translate_de", action_catalog::kSttPasteId};

}  // namespace

std::optional<std::string> routing_default(const settings::RoutingDefaults& defaults, std::string_view capability) {
    auto* slot = routing_slot(defaults, capability);
    return slot ? *slot : std::nullopt;
}

void set_routing_default(settings::RoutingDefaults& defaults, std::string_view capability,
                         std::optional<std::string> connection_id) {
    if (auto* slot = routing_slot(defaults, capability)) *slot = std::move(connection_id);
}

void reconcile_defaults(ConnectionDefinition& changed, settings::SettingsSchema& settings) {
    const std::string& id = changed.connection_id;
    auto& connections = settings.connections;
    auto& routing = settings.routing_defaults;

    // kept starts as the requested defaults, limited to capabilities the connection actually has;
    // a default_for entry for a missing capability is dropped.
    const std::vector<std::string> caps = names_of(changed.capabilities);
    std::vector<std::string> kept;
    for (const auto& name : names_of(changed.default_for))
        if (contains(caps, name)) kept.push_back(name);

    // A capability is claimed here only if its slot is empty or names an id that no other stored
    // connection has. A capability without a routing slot always reads as empty, so it is always
    // claimed. A slot already naming this id counts as live, so unticking that default is not
    // undone here.
    for (const auto& name : caps) {
        auto current = routing_default(routing, name);
        bool names_live_connection =
            current && (*current == id || std::any_of(connections.begin(), connections.end(), [&](const auto& c) {
                return c.connection_id != id && c.connection_id == *current;
            }));
        // No default yet, or one that names a connection that is gone: this one takes it.
        if (!names_live_connection && !contains(kept, name)) kept.push_back(name);
    }

    changed.default_for.clear();
    for (const auto& name : kept)
        if (auto capability = domain::capability_from_str(name)) changed.default_for.push_back(*capability);

    // Each kept capability now routes to this connection and is removed from every other
    // connection's default_for, so only this connection holds it.
    for (const auto& name : kept) {
        set_routing_default(routing, name, id);
        for (auto& other : connections)
            if (other.connection_id != id) remove_capability(other.default_for, name);
    }

    // Example: connection a has llm and stt and asks for default_for {llm, vision}, while stt
    // routes to a. vision is dropped, and llm is kept and routed to a. stt was not requested yet
    // still names a, so the first other connection with stt, say c, gets stt in its default_for
    // and takes the stt route. With no such connection, the stt route is cleared.
    for (const auto& name : caps) {
        if (contains(kept, name) || routing_default(routing, name) != id) continue;
        auto heir = std::find_if(connections.begin(), connections.end(), [&](const auto& c) {
            return c.connection_id != id && has_capability(c.capabilities, name);
        });
        if (heir == connections.end()) {
            set_routing_default(routing, name, std::nullopt);
        } else {
            add_capability(heir->default_for, name);
            set_routing_default(routing, name, heir->connection_id);
        }
    }
}

// Only LLM and speech capabilities enable actions. An action that is missing or already enabled is
// skipped, so its existing settings, including its speech connection, are kept.
void link_default_actions(const ConnectionDefinition& connection, action_catalog::ActionCatalog& catalog) {
    for (auto capability : connection.capabilities) {
        bool speech = capability == Capability::Stt;
        if (!speech && capability != Capability::Llm) continue;
        std::vector<std::string_view> ids =
            speech ? std::vector<std::string_view>(kSpeechDefaultActions.begin(), kSpeechDefaultActions.end())
                   : std::vector<std::string_view>(kTextDefaultActions.begin(), kTextDefaultActions.end());
        for (auto action_id : ids) {
            auto action = action_catalog::find_action(catalog.actions, action_id);
            if (!action || action->enabled) continue;
            action->enabled = true;
            action->hidden = false;
            // Only the speech list sets the speech connection of the action.
            if (speech) action->stt_connection_id = connection.connection_id;
            catalog.update_action(std::move(*action));
        }
    }
}

Result<json::Json> finish_change(shell::AppState& state, settings::SettingsSchema settings,
                                 std::unique_lock<std::mutex>& catalog_lock, ConnectionDefinition changed) {
    // settings is the caller's copy, so reconciling and replacing the stored entry touch nothing
    // live yet.
    reconcile_defaults(changed, settings);
    auto stored = std::find_if(settings.connections.begin(), settings.connections.end(),
                               [&](const auto& c) { return c.connection_id == changed.connection_id; });
    // A connection with no stored entry is not added here; only its effect on other entries and on
    // routing remains.
    if (stored != settings.connections.end()) *stored = changed;
    // Serializing before installing means an oversized document is declined while the live
    // settings and catalogue are still unchanged.
    auto text = settings::file_text(settings);
    if (!text) return fail(text.error().message);
    state.settings->document = std::move(settings);
    link_default_actions(changed, state.action_catalog->value);
    // The catalogue lock is released after the default actions are enabled and before hotkeys are
    // synced.
    catalog_lock.unlock();
    actions::sync_hotkeys(state);
    // A failed save still leaves the new document and the enabled actions live in memory, and no
    // refresh is emitted.
    if (auto saved = settings::save_text(*text, state.settings_path); !saved) return fail(saved.error().message);
    commands::emit_refresh(state);
    return json::write(changed);
}

}  // namespace korvala::connections
