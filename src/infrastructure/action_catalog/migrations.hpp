#pragma once

#include "domain/json.hpp"
#include "infrastructure/action_catalog/action_catalog.hpp"

// Upgrades of actions.json files written by earlier versions. Each typed step
// logs what it did and returns whether it changed the catalogue.
namespace korvala::action_catalog::migrations {

// Rewrites of the raw document before it is read (only when the root is an
// object): "hotkeys" becomes "actions"; the OCR action and OCR requirements go.
void migrate_document(json::Json& root);

bool remove_legacy_and_duplicates(ActionCatalog& catalog);
bool restore_missing_builtins(ActionCatalog& catalog);
bool add_missing_default_customs(ActionCatalog& catalog);
bool remove_ocr_action(ActionCatalog& catalog);
bool set_speech_hotkey(ActionCatalog& catalog);
bool standardise_hotkeys(ActionCatalog& catalog);
bool convert_diplomatic_rewrite(ActionCatalog& catalog);

// All typed steps in order, saving after each one that changed something.
void run_all(ActionCatalog& catalog);

}  // namespace korvala::action_catalog::migrations
