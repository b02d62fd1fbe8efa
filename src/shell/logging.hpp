#pragma once

#include <filesystem>

#include "domain/result.hpp"

namespace korvala::logging {

// app.log in `folder`: opened for appending, then emptied, so the file holds
// only this run; readable by the user alone (0600), an older file included. Lines: "<UTC time, 6 fraction digits>Z <LEVEL:5> <message>".
// Becomes spdlog's default logger at level info, flushing every line.
Result<void> install_file_logger(const std::filesystem::path& folder);


}  // namespace korvala::logging
