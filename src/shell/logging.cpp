#include "shell/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "domain/json_read.hpp"

namespace korvala::logging {
namespace {

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        std::string time = json::format_rfc3339_micros(msg.time);
        dest.append(time.data(), time.data() + time.size());
        std::string_view level = level_text(msg.level);
        dest.push_back(' ');
        dest.append(level.data(), level.data() + level.size());
        dest.push_back(' ');
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }

private:
    static std::string_view level_text(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace: return "TRACE";
            case spdlog::level::debug: return "DEBUG";
            case spdlog::level::info: return " INFO";
            case spdlog::level::warn: return " WARN";
            default: return "ERROR";
        }
    }
};

}  // namespace

Result<void> install_file_logger(const std::filesystem::path& folder) {
    auto path = folder / "app.log";
    // The log holds parts of providers' replies, which can echo the clipboard:
    // the user's alone, whatever the umask or an earlier run left. Created
    // 0600 before the sink opens it, so it is never readable by others.
    if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink;
    try {
        spdlog::file_event_handlers handlers;
        handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
            // A restart re-executes the program; the log must not leak into it.
            ::fcntl(fileno(file), F_SETFD, FD_CLOEXEC);
            ::fchmod(fileno(file), 0600);
        };
        sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false, handlers);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The sink appends, so emptying the file now cannot leave a hole before
    // the next line.
    if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    sink->set_formatter(std::make_unique<LineFormatter>());
    auto logger = std::make_shared<spdlog::logger>("korvala", sink);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    return {};
}

}  // namespace korvala::logging
