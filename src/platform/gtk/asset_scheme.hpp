#pragma once

#include <string>
#include <string_view>

#include "platform/gtk/asset_source.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace korvala::platform::gtk {

// Serves `source` under korvala://localhost/ in `context`, registered as a
// secure, CORS-enabled scheme.
void register_asset_scheme(WebKitWebContext* context, AssetSource source);

// korvala://localhost/index.html for "/index.html".
std::string app_page_uri(std::string_view path);

}  // namespace korvala::platform::gtk
