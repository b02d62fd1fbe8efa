#pragma once

#include <filesystem>

namespace korvala::settings {

// ~/.korvala (the current directory stands in when there is no home), created
// 0700 when missing. Never fails: a folder that cannot be made is left to the
// later file operations to report.
std::filesystem::path data_dir();

}  // namespace korvala::settings
