#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "domain/result.hpp"

namespace korvala::logging {

// app.log in `folder`: opened for appending, then emptied, so the file holds
// only this run; readable by the user alone (0600), an older file included.
// Anything there that is not a regular file of this user's own (a link, a
// FIFO, another user's file, a second name of another file) is replaced by a
// new file, never written. Lines: "<UTC time, 6 fraction digits>Z <LEVEL:5> <message>".
// Becomes spdlog's default logger at level info, flushing every line. Gives
// back the warnings to log once the start has written its first lines.
Result<std::vector<std::string>> install_file_logger(const std::filesystem::path& folder);


}  // namespace korvala::logging
