#include "config/settings_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "config/data_dir.hpp"
#include "config/sanitizer.hpp"

namespace korvala::settings {
namespace {

std::string os_error(int err) {
    return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// UTF-8 as JSON text may hold it; a NUL byte is valid UTF-8 (the parser refuses it later).
bool valid_utf8(const std::string& text) {
    const char* p = text.data();
    const char* stop = p + text.size();
    while (p < stop) {
        const char* end = nullptr;
        if (g_utf8_validate_len(p, static_cast<gsize>(stop - p), &end)) return true;
        if (end == stop || *end != '\0') return false;
        p = end + 1;
    }
    return true;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(os_error(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

std::string utc_stamp() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto day = std::chrono::floor<std::chrono::days>(now);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss hms{now - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

// Moves the file aside without ever replacing another file; 0 or the error number.
int move_aside(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // WORKAROUND: some file systems lack RENAME_NOREPLACE; link() refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

void keep_unusable(const std::filesystem::path& path) {
    const std::string base = path.string() + ".unusable-" + utc_stamp();
    int err = 0;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        err = move_aside(path.string(), target);
        if (err == 0) {
            spdlog::error("Kept the unusable settings file as {}", target);
            return;
        }
        if (err != EEXIST) break;
    }
    spdlog::error("Could not keep the unusable settings file {}: {}", path.string(), os_error(err));
}

// Steps 3 to 9 of the load; none when the defaults must be used.
std::optional<SettingsSchema> read_document(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // missing: defaults, silently
    if (::stat(path.c_str(), &st) != 0) {
        spdlog::error("Cannot read settings metadata: {} — using defaults", os_error(errno));
        return std::nullopt;
    }
    auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > kMaxSettingsFileSize) {
        spdlog::error("Settings file too large ({:.1f} MB, max {} MB) — using defaults",
                      static_cast<double>(size) / 1048576.0, kMaxSettingsFileSize / 1048576);
        keep_unusable(path);
        return std::nullopt;
    }
    auto text = read_whole_file(path);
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
    auto settings = SettingsSchema::deserialize(sanitize_settings_json(std::move(*parsed)));
    if (!settings) {
        spdlog::error("Settings validation failed: {}", settings.error().message);
        keep_unusable(path);
        return std::nullopt;
    }
    normalize_loaded(*settings);
    return std::move(*settings);
}

SettingsSchema read_or_default(const std::filesystem::path& path) {
    auto settings = read_document(path);
    SettingsSchema result = settings ? std::move(*settings) : SettingsSchema::make_default();
    spdlog::info("[create_app_state] Settings loaded from {}", path.string());
    return result;
}

Result<void> write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(errno));
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(os_error(errno));
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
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

Result<void> save(const SettingsSchema& settings, const std::filesystem::path& path) {
    const std::string text = settings.to_pretty();
    const std::string& target = path.native();
    if (target.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");

    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::string temp = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return fail(os_error(errno));
    Result<void> written = write_all(fd, text);
    if (::close(fd) != 0 && written) written = fail(os_error(errno));
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(os_error(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    sync_folder(folder);

    int rc;
    do {
        rc = ::chmod(target.c_str(), 0600);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        spdlog::warn("Could not set file permissions on {}: {}", target, os_error(errno));
        return {};
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return {};
    if ((st.st_mode & 0777) != 0600) spdlog::warn("File permissions {:o} != 600 on {}", st.st_mode & 0777, target);
    return {};
}

}  // namespace korvala::settings
