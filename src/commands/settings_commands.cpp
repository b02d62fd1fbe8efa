/*
 * Registers the settings commands, all of which run on the main queue. patch_settings serialises
 * the live document to JSON and merges the patch one level deep. It validates the result by
 * deserialising it, then copies only the patched keys listed in kCopiedKeys into a copy of the
 * live settings. The copy is rendered to file text before it replaces the live document and is
 * saved. restore_default_quick_prompts follows the same copy, render, replace and save order. Both
 * hold the settings lock throughout, call emit_refresh afterwards and reply with the whole
 * document through settings_reply.
 */
#include "commands/settings_commands.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "commands/command_support.hpp"
#include "commands/request_records.hpp"
#include "config/settings_file.hpp"
#include "domain/json_keys.hpp"
#include "domain/ui_text.hpp"

namespace korvala::commands {
namespace {

using settings::SettingsSchema;

// Top-level keys whose new value a patch takes into the live document.
constexpr std::array<std::string_view, 13> kCopiedKeys{"app",
                                                       "audio",
                                                       "actions",
                                                       "history",
                                                       "quick_prompts",
                                                       "show_qp_image",
                                                       "stt_languages",
                                                       "routing_defaults",
                                                       "stt_output_language",
                                                       "show_qp_text_general",
                                                       "show_qp_text_language",
                                                       "deleted_default_qp_ids",
                                                       "preferred_microphone_id"};

// Assigns the one member named by key; a key outside this chain copies nothing. The chain has to
// list the same names as kCopiedKeys, or a patched key would pass validation without taking
// effect.
void copy_member(std::string_view key, const SettingsSchema& from, SettingsSchema& to) {
    if (key == "app")
        to.app = from.app;
    else if (key == "audio")
        to.audio = from.audio;
    else if (key == "actions")
        to.actions = from.actions;
    else if (key == "history")
        to.history = from.history;
    else if (key == "quick_prompts")
        to.quick_prompts = from.quick_prompts;
    else if (key == "show_qp_image")
        to.show_qp_image = from.show_qp_image;
    else if (key == "stt_languages")
        to.stt_languages = from.stt_languages;
    else if (key == "routing_defaults")
        to.routing_defaults = from.routing_defaults;
    else if (key == "stt_output_language")
        to.stt_output_language = from.stt_output_language;
    else if (key == "show_qp_text_general")
        to.show_qp_text_general = from.show_qp_text_general;
    else if (key == "show_qp_text_language")
        to.show_qp_text_language = from.show_qp_text_language;
    else if (key == "deleted_default_qp_ids")
        to.deleted_default_qp_ids = from.deleted_default_qp_ids;
    else if (key == "preferred_microphone_id")
        to.preferred_microphone_id = from.preferred_microphone_id;
}

// One level deep: members of an object replace members of the base's object;
// anything deeper, and every other value, is replaced whole. Keys are found
// through an index: a patch from the page may hold any number of them.
void merge_patch(json::Json& base, const std::map<std::string, json::Json>& patch) {
    json::KeyIndex keys;
    for (const auto& [key, value] : patch) {
        std::string name = key;
        auto [member, existed] = keys.member(base.get_ref<json::Json::object_t&>(), name);
        // A key the base lacks, or a non-object on either side, is replaced whole. For example,
        // base {"audio":{"a":1,"b":2}} with patch {"audio":{"b":3}} gives {"audio":{"a":1,"b":3}},
        // while patch {"audio":5} gives {"audio":5}.
        if (!existed || !member->is_object() || !value.is_object()) {
            *member = value;
            continue;
        }
        json::KeyIndex inner_keys;
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::string inner = it.key();
            *inner_keys.member(member->get_ref<json::Json::object_t&>(), inner).first = it.value();
        }
    }
}

// Default quick prompts that the patch left out count as deleted by the user.
void record_deleted_default_prompts(SettingsSchema& settings) {
    // Each default id that is absent from quick_prompts and not yet listed is appended once, so
    // repeated patches do not list it twice.
    for (const auto& id : settings::default_quick_prompt_ids()) {
        bool present = std::any_of(settings.quick_prompts.begin(), settings.quick_prompts.end(),
                                   [&](const auto& prompt) { return prompt.id == id; });
        bool recorded = std::find(settings.deleted_default_qp_ids.begin(), settings.deleted_default_qp_ids.end(), id) !=
                        settings.deleted_default_qp_ids.end();
        if (!present && !recorded) settings.deleted_default_qp_ids.push_back(id);
    }
}

Result<json::Json> patch_settings(shell::AppState& state, const std::map<std::string, json::Json>& patch) {
    std::lock_guard settings_lock(state.settings->mutex);
    SettingsSchema& live = state.settings->document;

    // Every protected key is collected first, so a single error names all of them, separated by
    // commas.
    std::string refused;
    for (const auto& [key, value] : patch) {
        if (!settings::is_protected_patch_key(key)) continue;
        if (!refused.empty()) refused += ", ";
        refused += key;
    }
    if (!refused.empty()) return fail("Cannot patch fields via settings: " + refused + ". Use dedicated endpoints.");

    json::Json merged;
    try {
        merged = live.to_json();
    } catch (const std::exception& e) {
        return fail(std::string("Failed to serialize current settings: ") + e.what());
    }
    merge_patch(merged, patch);
    // Deserialising the merged document checks the whole result, so a malformed value fails here
    // and leaves the live settings untouched.
    auto updated = SettingsSchema::deserialize(merged);
    if (!updated) return fail("Validation failed: " + updated.error().message);

    // Patch keys outside kCopiedKeys pass validation but are not applied; the copy keeps every
    // other member from the live settings.
    SettingsSchema changed = live;
    for (const auto& [key, value] : patch)
        if (std::find(kCopiedKeys.begin(), kCopiedKeys.end(), key) != kCopiedKeys.end())
            copy_member(key, *updated, changed);
    if (patch.count("quick_prompts")) record_deleted_default_prompts(changed);

    // A change the next start would refuse to load is declined before it is applied.
    auto text = settings::file_text(changed);
    if (!text) return fail(text.error().message);
    // The live document is replaced before the save. If saving fails, the error is returned while
    // the new settings are already live in memory.
    live = std::move(changed);
    if (auto saved = settings::save_text(*text, state.settings_path); !saved) return fail(saved.error().message);

    // The hotkey service receives the main trigger only when the patch named "actions". The
    // settings lock is still held while the hotkey lock is taken, and nothing is sent when the
    // service holds no value.
    if (patch.count("actions")) {
        const auto& trigger = live.actions.main_trigger;
        auto& service = *state.hotkey_service;
        std::lock_guard hotkey_lock(service.mutex);
        if (service.value)
            service.value->update_main_trigger(
                {trigger.chord, trigger.double_tap, trigger.second_v_timeout_ms, trigger.mouse_trigger});
    }
    emit_refresh(state);
    return settings_reply(live);
}

Result<json::Json> restore_default_quick_prompts(shell::AppState& state) {
    std::lock_guard settings_lock(state.settings->mutex);
    SettingsSchema& live = state.settings->document;
    SettingsSchema changed = live;
    // Clears the deleted list, then puts each default back. A prompt with the same id is
    // overwritten where it stands; otherwise the default is appended at the end.
    changed.deleted_default_qp_ids.clear();
    std::size_t count = 0;
    for (auto& preset : settings::default_quick_prompts()) {
        auto found = std::find_if(changed.quick_prompts.begin(), changed.quick_prompts.end(),
                                  [&](const auto& prompt) { return prompt.id == preset.id; });
        if (found != changed.quick_prompts.end())
            *found = std::move(preset);
        else
            changed.quick_prompts.push_back(std::move(preset));
        ++count;
    }
    auto text = settings::file_text(changed);
    if (!text) return fail(text.error().message);
    live = std::move(changed);
    // count is zero only when the default set is empty; in that case the file is not rewritten and
    // no refresh is emitted.
    if (count > 0) {
        if (auto saved = settings::save_text(*text, state.settings_path); !saved) return fail(saved.error().message);
        emit_refresh(state);
    }
    return status_reply(i18n::t("status.restored_quick_prompts", {{"count", std::to_string(count)}}));
}

}  // namespace

// curated_stt_languages is written as its own member after to_json, so it replaces any member of
// that name.
json::Json settings_reply(const SettingsSchema& settings) {
    json::Json value = settings.to_json();
    value["curated_stt_languages"] = json::write(settings.curated_stt_languages);
    return value;
}

void register_settings_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states) {
    // The document is copied under the lock, and the reply is built after the lock is released, so
    // serialisation does not hold the settings lock.
    dispatcher.add("get_settings", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        spdlog::info("[cmd] get_settings called");
        SettingsSchema copy;
        {
            std::lock_guard lock((*state)->settings->mutex);
            copy = (*state)->settings->document;
        }
        return settings_reply(copy);
    });

    dispatcher.add("get_settings_defaults", shell::Runs::Main, [](const shell::CallArgs&) -> Result<json::Json> {
        // The defaults are built fresh on each call, independent of the live document.
        return settings_reply(SettingsSchema::make_default());
    });

    dispatcher.add("patch_settings", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        // The patch argument is read before the state is looked up, so a malformed argument is
        // reported even when the state is missing.
        auto patch = shell::arg<std::map<std::string, json::Json>>(call, "patch");
        if (!patch) return tl::unexpected(patch.error());
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        return patch_settings(**state, *patch);
    });

    dispatcher.add("restore_default_quick_prompts", shell::Runs::Main,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());
                       return restore_default_quick_prompts(**state);
                   });
}

}  // namespace korvala::commands
