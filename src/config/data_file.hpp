#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "domain/result.hpp"

// Whole-file reading and replacing for the files in the data folder
// (settings.json, actions.json, model_catalog.json). Errors read like
// "No such file or directory (os error 2)".
namespace korvala::data_file {

enum class Permissions {
    KeepOrUmask,  // an existing file's bits, else 0666 under the umask
    OwnerOnly,    // 0600 from the temporary file's creation
};

std::string os_error(int err);

// The file's text; "stream did not contain valid UTF-8" when it is not UTF-8.
Result<std::string> read_text(const std::filesystem::path& path);

// Replaces `path` with `text` so that a reader or a crash sees either the old
// file or the new one, never a part: a temporary file beside it is written,
// flushed to disk and renamed over it.
Result<void> replace(const std::filesystem::path& path, std::string_view text,
                     Permissions permissions = Permissions::KeepOrUmask);

// Moves an unusable file to "<name>.unusable-<UTC time>" beside it (a number
// appended when that is taken), never replacing another file. Returns the new path.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path);

}  // namespace korvala::data_file
