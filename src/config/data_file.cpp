#include "config/data_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "domain/ids.hpp"

namespace korvala::data_file {
namespace {

// g_utf8_validate_len stops at NUL bytes, which are valid UTF-8.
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

Result<void> write_all(int fd, std::string_view text) {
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

std::string utc_stamp() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto day = std::chrono::floor<std::chrono::days>(now);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss hms{now - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

// 0 or the error number; never replaces an existing file.
int move_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // WORKAROUND: some file systems lack RENAME_NOREPLACE; link() refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

std::string os_error(int err) {
    return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

Result<std::string> read_text(const std::filesystem::path& path) {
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

Result<void> replace(const std::filesystem::path& path, std::string_view text, Permissions permissions) {
    const std::string& target = path.native();
    if (target.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
        temp = (folder / ("." + path.filename().string() + "." + domain::new_id() + ".tmp")).string();
        // 0666 lets the umask decide, as it would for a file created in place.
        mode_t mode = permissions == Permissions::OwnerOnly ? 0600 : 0666;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return fail(os_error(errno));
    }
    if (fd < 0) return fail(os_error(EEXIST));

    Result<void> written{};
    struct stat existing {};
    if (permissions == Permissions::KeepOrUmask && ::stat(target.c_str(), &existing) == 0 &&
        S_ISREG(existing.st_mode) &&
        ::fchmod(fd, existing.st_mode & 0777) != 0)
        written = fail(os_error(errno));
    if (written) written = write_all(fd, text);
    if (::close(fd) != 0 && written) written = fail(os_error(errno));
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(os_error(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    sync_folder(folder);
    return {};
}

Result<std::filesystem::path> keep_aside(const std::filesystem::path& path) {
    const std::string base = path.string() + ".unusable-" + utc_stamp();
    int err = 0;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        err = move_without_replacing(path.string(), target);
        if (err == 0) return std::filesystem::path(target);
        if (err != EEXIST) break;
    }
    return fail(os_error(err));
}

}  // namespace korvala::data_file
