/*
 * Finds the data folder under the home directory and, at start, checks that it belongs to this
 * user. data_dir only names the folder and tries to create it. check_data_dir then inspects it:
 * another user's folder or link is refused, and a group- or world-writable folder of this user's
 * is tightened to 0700. The tightening goes through a descriptor held open from the check to the
 * change.
 */
#include "config/data_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

#include "config/data_file.hpp"

namespace korvala::settings {
namespace {

std::optional<std::filesystem::path> home_dir() {
    // An unset or empty HOME falls back to the password entry, and an empty home there too means
    // no home at all.
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

}  // namespace

std::filesystem::path data_dir() {
    std::filesystem::path base;
    if (auto home = home_dir()) {
        base = *home;
    } else {
        spdlog::error("Could not determine home directory, falling back to current directory");
        std::error_code ec;
        base = std::filesystem::current_path(ec);
        // A current directory that cannot be read still leaves a relative path, so this never
        // fails.
        if (ec) base = ".";
    }
    auto dir = base / ".korvala";
    // Its log and files are the user's alone; an existing folder keeps the mode the user gave it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT) {
        std::error_code ec;
        // ENOENT means a parent is missing, so the parents are made and mkdir is tried once more.
        // Any other failure, such as EEXIST, is left alone.
        std::filesystem::create_directories(base, ec);
        ::mkdir(dir.c_str(), 0700);
    }
    return dir;
}

Result<std::optional<std::string>> check_data_dir(const std::filesystem::path& dir) {
    const uid_t me = ::geteuid();
    auto foreign = [&](uid_t owner) {
        return fail(fmt::format("the data folder {} belongs to another user (uid {}); not starting. "
                                "Remove it or set HOME to a folder of your own.",
                                dir.string(), owner));
    };
    struct stat entry {};
    // Nothing at the path, or a path that cannot be examined, passes; the later file operations
    // report it.
    if (::lstat(dir.c_str(), &entry) != 0) return std::nullopt;
    // A link owned by root or by this user goes on to the checks below, which follow it to its
    // target.
    if (S_ISLNK(entry.st_mode) && entry.st_uid != me && entry.st_uid != 0) return foreign(entry.st_uid);
    // Held open so that the folder checked is the folder tightened.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        // One we may not even enter can still be told apart by its owner.
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != me) return foreign(st.st_uid);
        return std::nullopt;
    }
    std::optional<std::string> warning;
    if (::fstat(fd, &st) != 0) {
        // An fstat failure on the open folder is only a warning, and the start goes on.
        warning = fmt::format("Could not examine the data folder {}: {}", dir.string(), data_file::os_error(errno));
    } else if (st.st_uid != me) {
        ::close(fd);
        return foreign(st.st_uid);
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Earlier versions created it under the umask.
        if (::fchmod(fd, 0700) == 0)
            warning = fmt::format("The data folder {} could be written by others (mode {:o}); tightened to 700",
                                  dir.string(), st.st_mode & 07777);
        else
            warning = fmt::format("The data folder {} can be written by others (mode {:o}) and could not be "
                                  "tightened: {}",
                                  dir.string(), st.st_mode & 07777, data_file::os_error(errno));
    }
    ::close(fd);
    return warning;
}

}  // namespace korvala::settings
