#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "domain/result.hpp"

namespace korvala::settings {

// ~/.korvala (the current directory stands in when there is no home), created
// 0700 when missing. Never fails: a folder that cannot be made is left to the
// later file operations to report.
std::filesystem::path data_dir();

// Whether the program may keep its files in `dir`, decided at start before
// anything in it is touched. Another user's folder (or a link of another
// user's in its place) is refused with a text for stderr; this user's folder
// that others can write is tightened to 0700 and the warning for the log is
// given back. A missing folder or one that is not a folder passes: the later
// file operations report it.
Result<std::optional<std::string>> check_data_dir(const std::filesystem::path& dir);

}  // namespace korvala::settings
