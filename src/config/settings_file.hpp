#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/settings_schema.hpp"
#include "domain/result.hpp"

namespace korvala::settings {

inline constexpr std::uintmax_t kMaxSettingsFileSize = 10'485'760;

struct LoadedSettings {
    SettingsSchema settings;
    std::filesystem::path path;
};

// settings.json of the data folder. Never fails: whatever goes wrong gives the
// default document and a log line. A file that exists but cannot be used is
// first renamed to a unique name beside it, so the next save cannot destroy it.
LoadedSettings load();
// The same for a file at `path` (the data folder is not consulted).
SettingsSchema load_from(const std::filesystem::path& path);

// "Settings file too large (11.0 MB, max 10 MB)" for a file of `size` bytes.
std::string too_large_message(std::uintmax_t size);

// The document as settings.json holds it. A document the next load would
// refuse for its size is refused here with the load's text, so that a caller
// can decline a change before applying it.
Result<std::string> file_text(const SettingsSchema& settings);

// Writes the document whole: a temporary file beside `path` (owner-only from
// its creation; beside the target when `path` is a link) is written, flushed
// to disk and renamed over it, so a failed save leaves the old file as it was.
// A document too large for the next load is not written (file_text's error).
// Other errors read like "No such file or directory (os error 2)".
Result<void> save(const SettingsSchema& settings, const std::filesystem::path& path);
// The same for a text from file_text.
Result<void> save_text(std::string_view text, const std::filesystem::path& path);

}  // namespace korvala::settings
