#include "shell/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "config/data_file.hpp"
#include "domain/ids.hpp"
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

// Lines go straight to the file through a descriptor the start checked: a
// sink opening the file by its name would follow whatever is there then.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    ~FdSink() override { ::close(fd_); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::size_t written = 0;
        while (written < line.size()) {
            ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            written += static_cast<std::size_t>(n);
        }
    }
    void flush_() override {}

private:
    int fd_;
};

constexpr int kLogFlags = O_WRONLY | O_APPEND | O_CLOEXEC;

// The log file is ours only as a regular file of this user's own with no
// other name: a FIFO would hold the start, a link or a hard link would send
// the log (and the emptying) into another file, another user's file could be
// read by them.
bool ours(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// A new empty file under the name, whatever stood there: moved over it, or
// beside it when it cannot be (a directory).
Result<int> replace_with_new_file(const std::filesystem::path& path) {
    const auto temp = path.parent_path() / ("." + path.filename().string() + "." + domain::new_id() + ".tmp");
    int fd = ::open(temp.c_str(), kLogFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(data_file::os_error(errno));
    int rc = ::rename(temp.c_str(), path.c_str());
    if (rc != 0 && data_file::keep_aside(path)) rc = ::rename(temp.c_str(), path.c_str());
    if (rc != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        ::close(fd);
        return fail(data_file::os_error(err));
    }
    return fd;
}

}  // namespace

Result<std::vector<std::string>> install_file_logger(const std::filesystem::path& folder) {
    auto path = folder / "app.log";
    std::vector<std::string> warnings;
    // Non-blocking only for the open: a FIFO's open waits for a reader.
    int fd = ::open(path.c_str(), kLogFlags | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0 || !ours(fd)) {
        if (fd >= 0) ::close(fd);
        auto fresh = replace_with_new_file(path);
        if (!fresh) return tl::unexpected(fresh.error());
        fd = *fresh;
        warnings.push_back(fmt::format("{} was not a regular file of this user's own; replaced it", path.string()));
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    // The log holds parts of providers' replies, which can echo the clipboard:
    // the user's alone, whatever the umask or an earlier run left.
    ::fchmod(fd, 0600);
    // Appending, so emptying the file now cannot leave a hole before the next line.
    if (::ftruncate(fd, 0) != 0) {
        // Ignored: the old lines stay and this run's follow them.
    }
    auto sink = std::make_shared<FdSink>(fd);
    sink->set_formatter(std::make_unique<LineFormatter>());
    auto logger = std::make_shared<spdlog::logger>("korvala", sink);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    return warnings;
}

}  // namespace korvala::logging
