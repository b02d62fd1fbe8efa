#pragma once

#include <cstdint>
#include <filesystem>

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

// Writes the document whole: a temporary file beside `path` (owner-only from
// its creation) is written, flushed to disk and renamed over `path`, so a
// failed save leaves the old file as it was. Errors read like
// "No such file or directory (os error 2)".
Result<void> save(const SettingsSchema& settings, const std::filesystem::path& path);

}  // namespace korvala::settings
