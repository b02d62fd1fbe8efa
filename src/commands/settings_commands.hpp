#pragma once

#include "config/settings_schema.hpp"
#include "domain/json.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::commands {

// get_settings, get_settings_defaults, patch_settings and
// restore_default_quick_prompts.
void register_settings_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states);

// The settings as replies carry them: the document's members plus the curated
// speech languages, which the settings view offers.
json::Json settings_reply(const settings::SettingsSchema& settings);

}  // namespace korvala::commands
