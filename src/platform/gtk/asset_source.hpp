#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace korvala::platform::gtk {

// Where the pages come from: the table embedded in the program, or a table of
// a test's own.
struct AssetSource {
    std::function<std::optional<assets::Asset>(std::string_view path)> find;
    std::function<std::string(std::string_view path)> policy;  // the content security policy of a page
};

// The generated table linked into the program. Kept in its own object file
// so that code which never asks for it does not need the table to link.
AssetSource bundled_assets();

}  // namespace korvala::platform::gtk
