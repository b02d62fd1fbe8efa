#pragma once

#include <cstddef>
#include <cstdint>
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

// actions.json and model_catalog.json: the model-list download's cap.
inline constexpr std::size_t kMaxCatalogFileSize = 64 * 1024 * 1024;

std::string os_error(int err);

// "{what} too large (11.0 MB, max 10 MB)": the size in MiB with one decimal.
std::string too_large(std::string_view what, std::uintmax_t size, std::uintmax_t limit);

// At most `limit` + 1 bytes of the file, whatever its status says (a file that
// grows while read has no size to trust). More than `limit` bytes means the
// file is too large. Only a regular file (after links) is read: anything else
// is "Not a regular file" (a directory "Is a directory"), without waiting.
Result<std::string> read_at_most(const std::filesystem::path& path, std::size_t limit);
// The same with the error number, for readers that word the error themselves
// (EINVAL for a file that is not a regular file).
tl::expected<std::string, int> read_bytes(const std::filesystem::path& path, std::size_t limit);

bool valid_utf8(const std::string& text);

// The file's text; "File too large (…)" over `limit` bytes, "stream did not
// contain valid UTF-8" when it is not UTF-8.
Result<std::string> read_text(const std::filesystem::path& path, std::size_t limit);

// Replaces `path` with `text` so that a reader or a crash sees either the old
// file or the new one, never a part: a temporary file beside it is written,
// flushed to disk and renamed over it. A symbolic link stays a link: its
// target is replaced (created when missing) with the temporary file beside it.
// Links are followed only as walk_to_entry allows (this user's or root's), a
// refused one is an error naming it; nothing renamed in the path while the
// save runs can move it elsewhere. OwnerOnly warns in the log when the bits
// cannot be made 0600 ("Could not set file permissions on …", "File
// permissions 644 != 600 on …") and saves all the same.
Result<void> replace(const std::filesystem::path& path, std::string_view text,
                     Permissions permissions = Permissions::KeepOrUmask);

// Moves an unusable file to "<name>.unusable-<UTC time>" beside it (a number
// appended when that is taken), never replacing another file. Returns the new path.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path);

// Removes the temporary files that saves interrupted by a crash left behind
// (".settings.json.<id>.tmp" and the like): from `folder`, the data folder,
// every data file's; beside a linked data file's target, only that file's
// and only once a minute old, since another program may be saving there; a
// link a save would refuse is not followed.
// Only regular files with exactly those names go. Call it only while holding
// the data folder's lock: a running instance's save may own such a file.
void remove_leftover_temp_files(const std::filesystem::path& folder);

}  // namespace korvala::data_file
