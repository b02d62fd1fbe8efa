/*
 * Loads and saves settings.json. A load runs stat, a size check, a capped read, a UTF-8 check, the
 * JSON parse, the sanitizer, the typed read and normalize_loaded. The first failure logs an error,
 * renames an existing unusable file aside with keep_unusable, and yields the default document. A
 * save renders the document, refuses it when the next load would reject its size, and hands the
 * text to data_file::replace.
 */
#include "config/settings_file.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "config/data_dir.hpp"
#include "config/data_file.hpp"
#include "config/sanitizer.hpp"

namespace korvala::settings {
namespace {

using data_file::os_error;

// A failure to keep the file aside is only logged; the load still goes on with the defaults.
void keep_unusable(const std::filesystem::path& path) {
    auto kept = data_file::keep_aside(path);
    if (kept) spdlog::error("Kept the unusable settings file as {}", kept->string());
    else spdlog::error("Could not keep the unusable settings file {}: {}", path.string(), kept.error().message);
}

// Steps 3 to 9 of the load; none when the defaults must be used.
std::optional<SettingsSchema> read_document(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // missing: defaults, silently
    if (::stat(path.c_str(), &st) != 0) {
        spdlog::error("Cannot read settings metadata: {} — using defaults", os_error(errno));
        return std::nullopt;
    }
    // Shared by the stat check and the read check, so both log the same text and keep the file
    // aside before the defaults are used.
    auto too_large = [&](std::uintmax_t size) {
        spdlog::error("{} — using defaults", too_large_message(size));
        keep_unusable(path);
        return std::nullopt;
    };
    auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > kMaxSettingsFileSize) return too_large(size);
    // The status may lie (a device, a file still growing): the read has its own cap.
    auto text = data_file::read_at_most(path, kMaxSettingsFileSize);
    // read_at_most may return more than the cap when the file grew past it. The larger of the stat
    // size and the read size is reported.
    if (text && text->size() > kMaxSettingsFileSize) return too_large(std::max<std::uintmax_t>(size, text->size()));
    if (text && !data_file::valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
    if (!text) {
        spdlog::error("Error reading settings file: {}", text.error().message);
        keep_unusable(path);
        return std::nullopt;
    }
    auto parsed = json::parse(*text);
    if (!parsed) {
        spdlog::error("Error parsing settings JSON: {}", parsed.error().message);
        keep_unusable(path);
        return std::nullopt;
    }
    // The sanitizer runs before the typed read, so migrated layouts and filled members are
    // validated rather than rejected.
    auto settings = SettingsSchema::deserialize(sanitize_settings_json(std::move(*parsed)));
    if (!settings) {
        spdlog::error("Settings validation failed: {}", settings.error().message);
        keep_unusable(path);
        return std::nullopt;
    }
    // Reached only after a successful typed read; the defaults from make_default are not
    // normalized here.
    normalize_loaded(*settings);
    return std::move(*settings);
}

SettingsSchema read_or_default(const std::filesystem::path& path) {
    auto settings = read_document(path);
    SettingsSchema result = settings ? std::move(*settings) : SettingsSchema::make_default();
    // The message is logged even when the defaults were used.
    spdlog::info("[create_app_state] Settings loaded from {}", path.string());
    return result;
}

}  // namespace

LoadedSettings load() {
    spdlog::info("[create_app_state] Loading settings...");
    auto path = data_dir() / "settings.json";
    return {read_or_default(path), path};
}

SettingsSchema load_from(const std::filesystem::path& path) {
    spdlog::info("[create_app_state] Loading settings...");
    return read_or_default(path);
}

std::string too_large_message(std::uintmax_t size) {
    return data_file::too_large("Settings file", size, kMaxSettingsFileSize);
}

Result<std::string> file_text(const SettingsSchema& settings) {
    std::string text = settings.to_pretty();
    // Uses the same cap and text as the load, so a document the next load would refuse is refused
    // before anything is written.
    if (text.size() > kMaxSettingsFileSize) return fail(too_large_message(text.size()));
    return text;
}

Result<void> save(const SettingsSchema& settings, const std::filesystem::path& path) {
    auto text = file_text(settings);
    if (!text) return tl::unexpected(text.error());
    return save_text(*text, path);
}

Result<void> save_text(std::string_view text, const std::filesystem::path& path) {
    // Bits set on the open temporary file: a chmod by path afterwards could
    // be sent elsewhere by a link swapped in meanwhile.
    return data_file::replace(path, text, data_file::Permissions::OwnerOnly);
}

}  // namespace korvala::settings
