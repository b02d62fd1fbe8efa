#include "config/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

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
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace korvala::settings
