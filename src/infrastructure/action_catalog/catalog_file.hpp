#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "domain/result.hpp"

// Whole-file reading and replacing for the catalogue files in the data folder
// (actions.json, model_catalog.json). Errors read like
// "No such file or directory (os error 2)".
namespace korvala::catalog_file {

std::string os_error(int err);

// The file's text; "stream did not contain valid UTF-8" when it is not UTF-8.
Result<std::string> read_text(const std::filesystem::path& path);

// Replaces `path` with `text` so that a reader or a crash sees either the old
// file or the new one, never a part: a temporary file beside it is written,
// flushed to disk and renamed over it. An existing file's permission bits are
// kept; a new file gets the usual 0666 under the umask.
Result<void> replace(const std::filesystem::path& path, std::string_view text);

// Moves an unusable file to "<name>.unusable-<UTC time>" beside it (a number
// appended when that is taken), never replacing another file. Returns the new path.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path);

}  // namespace korvala::catalog_file
