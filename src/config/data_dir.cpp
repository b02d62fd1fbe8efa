#include "config/data_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

namespace korvala::settings {
namespace {

std::optional<std::filesystem::path> home_dir() {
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
        if (ec) base = ".";
    }
    auto dir = base / ".korvala";
    // Its log and files are the user's alone; an existing folder keeps the mode the user gave it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        ::mkdir(dir.c_str(), 0700);
    }
    return dir;
}

}  // namespace korvala::settings
