#pragma once

#include <string>

namespace korvala::host {

// The page's bridge object carried over HTTP to the test host.
const std::string& http_bridge_script();

}  // namespace korvala::host
