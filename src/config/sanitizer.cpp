/*
 * Repairs a parsed settings value before the typed reader sees it. sanitize_settings_json runs the
 * steps in a fixed order: drop the runtime-only curated list, rename the old hotkeys section,
 * clamp the second-press timeout, repair and deduplicate connections, migrate and refill quick
 * prompts, fill window_mode, drop the OCR routing key and OCR capability texts, and last null out
 * endpoint and token URLs the url rules reject. Each helper checks the type of every member it
 * touches and skips anything of another shape, leaving it for the typed reader to judge.
 */
#include "config/sanitizer.hpp"

#include <spdlog/spdlog.h>

#include <set>
#include <string>

#include "config/settings_schema.hpp"
#include "config/url_rules.hpp"
#include "domain/connection.hpp"

namespace korvala::settings {
namespace {

using json::Json;

// True only for a present string member with at least one character; a missing key, null, number
// or "" all give false.
bool is_nonempty_text(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Only values from 1 to 199 are raised: 150 becomes 200 with a warning, while 0 and anything from
// 200 up stay as they are. A missing section or a non-unsigned value is left alone.
void clamp_second_press_timeout(Json& root) {
    auto actions = root.find("actions");
    if (actions == root.end() || !actions->is_object()) return;
    auto trigger = actions->find("main_trigger");
    if (trigger == actions->end() || !trigger->is_object()) return;
    auto timeout = trigger->find("second_v_timeout_ms");
    if (timeout == trigger->end() || !timeout->is_number_unsigned()) return;
    auto v = timeout->get<std::uint64_t>();
    if (v >= 1 && v <= 199) {
        spdlog::warn("Clamped second_v_timeout_ms from {} to 200", v);
        *timeout = 200;
    }
}

void lower_capability_texts(Json& list) {
    for (auto& element : list)
        if (element.is_string()) element = to_lower(element.get_ref<const std::string&>());
}

// Brings one connection object to the shape the typed reader needs. The order matters:
// capabilities are settled first, because a legacy is_default copies them into default_for.
void repair_connection(Json& connection) {
    auto caps = connection.find("capabilities");
    // A single capability string becomes a one-element lowercased list, so "LLM" gives ["llm"]. A
    // capabilities member of any other type is kept, and lowercased below only if it is an array.
    if (caps != connection.end() && caps->is_string()) {
        *caps = Json::array({to_lower(caps->get_ref<const std::string&>())});
    } else if (caps == connection.end()) {
        Json old;
        if (auto it = connection.find("capability"); it != connection.end()) {
            old = std::move(*it);
            connection.erase("capability");
        }
        // With no capabilities key, the old capability key is moved over, so "STT" gives ["STT"],
        // lowercased on the next line. Without that key, or with a non-string one, the list is
        // ["llm"].
        connection["capabilities"] = old.is_string() ? Json::array({std::move(old)}) : Json::array({"llm"});
    }
    if (auto& list = connection["capabilities"]; list.is_array()) lower_capability_texts(list);

    if (!is_nonempty_text(connection, "display_name")) {
        auto provider = connection.find("provider_id");
        // A missing or empty display name falls back to provider_id, or to "" when there is no
        // string provider_id.
        Json name = provider != connection.end() && provider->is_string() ? *provider : Json(std::string());
        connection["display_name"] = std::move(name);
    }

    // The legacy is_default flag is always removed. Only a true boolean, with no existing
    // default_for, copies the capabilities list into default_for.
    if (auto it = connection.find("is_default"); it != connection.end()) {
        bool was_default = it->is_boolean() && it->get<bool>();
        connection.erase("is_default");
        if (was_default && !connection.contains("default_for")) {
            Json copy = connection["capabilities"];  // copied first: inserting a key may move the members
            connection["default_for"] = std::move(copy);
        }
    }
    if (!connection.contains("default_for")) connection["default_for"] = Json::array();

    // An empty or non-string system prompt is also replaced by the default prompt.
    if (!is_nonempty_text(connection, "system_prompt"))
        connection["system_prompt"] = domain::ConnectionDefinition::default_system_prompt();
}

void repair_connections(Json& root) {
    auto connections = root.find("connections");
    if (connections == root.end() || !connections->is_array()) return;
    for (auto& element : *connections)
        if (element.is_object()) repair_connection(element);

    // Deduplicates by connection_id and keeps the first occurrence: ids a, b, a give a, b.
    // Non-objects and objects without a string id are always kept. The repair pass runs first, so
    // the kept copies are already repaired.
    Json kept = Json::array();
    std::set<std::string> seen;
    for (auto& element : *connections) {
        if (element.is_object()) {
            auto id = element.find("connection_id");
            if (id != element.end() && id->is_string() && !seen.insert(id->get<std::string>()).second) continue;
        }
        kept.push_back(std::move(element));
    }
    *connections = std::move(kept);
}

// Three passes over the prompt list. The type "text" is renamed to "text_general". execution_mode
// is replaced by left and right actions. Default prompts that paste on the right are switched to
// copy.
void migrate_quick_prompts(Json& prompts) {
    for (auto& prompt : prompts) {
        if (!prompt.is_object()) continue;
        auto type = prompt.find("for_content_type");
        if (type != prompt.end() && type->is_string() && type->get_ref<const std::string&>() == "text")
            *type = "text_general";
    }
    for (auto& prompt : prompts) {
        if (!prompt.is_object()) continue;
        auto mode = prompt.find("execution_mode");
        if (mode == prompt.end()) continue;
        bool split = mode->is_string() && mode->get_ref<const std::string&>() == "split";
        prompt.erase("execution_mode");
        // Actions the prompt already has are kept. Otherwise "split" gives left execute_copy, and
        // any other mode, even a non-string, gives left fill; the right action is always
        // execute_copy.
        if (!prompt.contains("left_action")) prompt["left_action"] = split ? "execute_copy" : "fill";
        if (!prompt.contains("right_action")) prompt["right_action"] = "execute_copy";
    }
    // Only prompts whose id is one of the default ids are switched; a user's own prompt keeps
    // execute_paste.
    const auto& default_ids = default_quick_prompt_ids();
    for (auto& prompt : prompts) {
        if (!prompt.is_object()) continue;
        auto id = prompt.find("id");
        auto right = prompt.find("right_action");
        if (id == prompt.end() || !id->is_string() || right == prompt.end() || !right->is_string()) continue;
        if (default_ids.count(id->get<std::string>()) && right->get_ref<const std::string&>() == "execute_paste")
            *right = "execute_copy";
    }
}

void restore_default_quick_prompts(Json& root, Json& prompts) {
    std::set<std::string> present;
    for (const auto& prompt : prompts) {
        if (!prompt.is_object()) continue;
        auto id = prompt.find("id");
        if (id != prompt.end() && id->is_string()) present.insert(id->get<std::string>());
    }
    std::set<std::string> deleted;
    if (auto it = root.find("deleted_default_qp_ids"); it != root.end() && it->is_array())
        for (const auto& id : *it)
            if (id.is_string()) deleted.insert(id.get<std::string>());
    // Presets are appended at the end in the default order, skipping ids the list already holds
    // and ids the user deleted. Prompts without a string id never block a preset.
    for (const auto& preset : default_quick_prompts())
        if (!present.count(preset.id) && !deleted.count(preset.id)) prompts.push_back(json::write(preset));
}

// Removes every string element equal to `text`, including duplicates, and keeps elements of any
// other type.
void remove_texts(Json& connection, const char* key, std::string_view text) {
    auto list = connection.find(key);
    if (list == connection.end() || !list->is_array()) return;
    Json kept = Json::array();
    for (auto& element : *list)
        if (!(element.is_string() && element.get_ref<const std::string&>() == text)) kept.push_back(std::move(element));
    *list = std::move(kept);
}

void clear_unsafe_urls(Json& connection) {
    auto provider = connection.find("provider_id");
    bool local = provider != connection.end() && provider->is_string() &&
                 is_local_provider(provider->get_ref<const std::string&>());
    auto id = connection.find("connection_id");
    // "?" names the connection in the log when it has no string connection_id.
    std::string name = id != connection.end() && id->is_string() ? id->get<std::string>() : "?";
    if (is_nonempty_text(connection, "endpoint_url") &&
        !endpoint_url_allowed(connection["endpoint_url"].get_ref<const std::string&>(), local)) {
        spdlog::warn("Connection '{}' has invalid endpoint_url, clearing it", name);
        // The URL is set to null rather than erased, so the key stays present. The local flag,
        // from provider_id, lets endpoint_url_allowed judge local providers differently.
        connection["endpoint_url"] = nullptr;
    }
    if (is_nonempty_text(connection, "token_url") &&
        !token_url_allowed(connection["token_url"].get_ref<const std::string&>())) {
        spdlog::warn("Connection '{}' has invalid token_url, clearing it", name);
        connection["token_url"] = nullptr;
    }
}

}  // namespace

Json sanitize_settings_json(Json root) {
    if (!root.is_object()) return root;

    // curated_stt_languages is run-time only and is refilled after the typed read, so a stored
    // copy is dropped here.
    root.erase("curated_stt_languages");

    // The old hotkeys section is renamed only when there is no actions section. The rename must
    // precede the clamp so that old layouts are clamped too.
    if (root.contains("hotkeys") && !root.contains("actions")) {
        Json section = std::move(root["hotkeys"]);
        root.erase("hotkeys");
        root["actions"] = std::move(section);
    }

    clamp_second_press_timeout(root);
    repair_connections(root);

    if (auto prompts = root.find("quick_prompts"); prompts != root.end() && prompts->is_array()) {
        migrate_quick_prompts(*prompts);
        restore_default_quick_prompts(root, *prompts);
    }

    if (auto app = root.find("app"); app != root.end() && app->is_object() && !app->contains("window_mode"))
        (*app)["window_mode"] = "usually_tray";

    if (auto routing = root.find("routing_defaults"); routing != root.end() && routing->is_object())
        routing->erase("default_ocr_connection_id");

    // This runs after repair_connections: a legacy is_default may have copied "ocr" into
    // default_for, and this pass removes it from both lists.
    auto connections = root.find("connections");
    if (connections != root.end() && connections->is_array()) {
        for (auto& element : *connections) {
            if (!element.is_object()) continue;
            remove_texts(element, "capabilities", "ocr");
            remove_texts(element, "default_for", "ocr");
        }
        for (auto& element : *connections)
            if (element.is_object()) clear_unsafe_urls(element);
    }
    return root;
}

}  // namespace korvala::settings
