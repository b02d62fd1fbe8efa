/*
 * Wraps the bundled asset lookup and content security policy in an AssetSource.
 */
#include "platform/gtk/asset_source.hpp"

namespace korvala::platform::gtk {

AssetSource bundled_assets() {
    return AssetSource{&assets::find, &assets::content_security_policy};
}

}  // namespace korvala::platform::gtk
