#include <cstdio>

#include <spdlog/spdlog.h>

#include "config/data_dir.hpp"
#include "shell/logging.hpp"
#include "domain/version.hpp"

int main() {
    auto folder = korvala::settings::data_dir();
    if (auto installed = korvala::logging::install_file_logger(folder); !installed) {
        std::fprintf(stderr, "korvala: cannot open the log file: %s\n", installed.error().message.c_str());
        return 1;
    }
    spdlog::info("=== {} {} starting ===", korvala::kProductName, korvala::kVersion);
    spdlog::info("Setting up the application");
    return 0;
}
