#pragma once

#include <string>

namespace korvala::platform::gtk {

// The script placed into every page at document start: it defines
// window.__KORVALA__ for the window with this label.
std::string bridge_script(const std::string& label);

// The script that hands one event to a page's listeners.
std::string dispatch_script(const std::string& event, const std::string& payload_json);

}  // namespace korvala::platform::gtk
