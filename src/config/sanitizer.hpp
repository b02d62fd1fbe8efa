#pragma once

#include "domain/json.hpp"

namespace korvala::settings {

// Repairs the raw settings.json value before the typed reader sees it:
// migrates old layouts, fills what the reader would refuse, restores default
// quick prompts the user did not delete, and clears endpoint and token URLs
// that must not be called. A root that is not an object is returned as it is.
// Never fails; logs only the clamp and the cleared URLs.
json::Json sanitize_settings_json(json::Json value);

}  // namespace korvala::settings
