#include "config/data_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <re2/re2.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "domain/ids.hpp"

namespace korvala::data_file {
namespace {

constexpr int kMaxLinkHops = 40;  // the kernel's own limit before ELOOP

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

// The kernel's rule for links in shared folders, which a chain walked by hand
// would otherwise escape: in a sticky world-writable folder (such as /tmp)
// only a link of this user or of the folder's owner is followed; in a folder
// everyone can write without the sticky bit, no link is, since anyone could
// have put it there.
Result<void> may_follow(const std::filesystem::path& link, const struct stat& link_status) {
    std::filesystem::path folder = link.parent_path();
    if (folder.empty()) folder = ".";
    struct stat folder_status {};
    if (::stat(folder.c_str(), &folder_status) != 0) return fail(os_error(errno));
    if ((folder_status.st_mode & S_IWOTH) == 0) return {};
    if ((folder_status.st_mode & S_ISVTX) == 0)
        return fail(fmt::format("Refusing to follow the link {}: its folder can be written by anyone", link.string()));
    if (link_status.st_uid == ::geteuid() || link_status.st_uid == folder_status.st_uid) return {};
    return fail(fmt::format("Refusing to follow the link {}: it belongs to another user in a shared folder",
                            link.string()));
}

}  // namespace

std::string os_error(int err) {
    return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

std::string too_large(std::string_view what, std::uintmax_t size, std::uintmax_t limit) {
    return fmt::format("{} too large ({:.1f} MB, max {} MB)", what, static_cast<double>(size) / 1048576.0,
                       limit / 1048576);
}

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

namespace {

constexpr int kNotRegularFile = -1;

// A FIFO, a device or a socket is never a data file, and opening a FIFO
// without O_NONBLOCK waits for a writer for ever.
tl::expected<std::string, int> read_regular(const std::filesystem::path& path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return tl::unexpected(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
        ::close(fd);
        return tl::unexpected(err);
    }
    std::string text;
    char buf[65536];
    while (text.size() <= limit) {
        std::size_t want = std::min(sizeof buf, limit + 1 - text.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return tl::unexpected(err);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

tl::expected<std::string, int> read_bytes(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = read_regular(path, limit);
    if (!bytes && bytes.error() == kNotRegularFile) return tl::unexpected(EINVAL);
    return bytes;
}

Result<std::string> read_at_most(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = read_regular(path, limit);
    if (!bytes && bytes.error() == kNotRegularFile) return fail("Not a regular file");
    if (!bytes) return fail(os_error(bytes.error()));
    return std::move(*bytes);
}

Result<std::string> read_text(const std::filesystem::path& path, std::size_t limit) {
    auto text = read_at_most(path, limit);
    if (!text) return text;
    if (text->size() > limit) return fail(too_large("File", text->size(), limit));
    if (!valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    return text;
}

Result<std::filesystem::path> link_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;  // a write creates it here
            return fail(os_error(errno));
        }
        if (!S_ISLNK(st.st_mode)) return current;
        if (auto allowed = may_follow(current, st); !allowed) return tl::unexpected(allowed.error());
        std::error_code ec;
        std::filesystem::path next = std::filesystem::read_symlink(current, ec);
        if (ec) return fail(os_error(ec.value()));
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return fail(os_error(ELOOP));
}

Result<void> replace(const std::filesystem::path& path, std::string_view text, Permissions permissions) {
    if (path.native().find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
    // Renaming over a link would turn it into a plain file and leave its target behind.
    auto resolved = link_target(path);
    if (!resolved) return tl::unexpected(resolved.error());
    const std::string& target = resolved->native();
    std::filesystem::path folder = resolved->parent_path();
    if (folder.empty()) folder = ".";

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
        // Named after `path`, not the target, so the start-up clean-up knows it.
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

namespace {

constexpr std::array<std::string_view, 3> kDataFiles{"settings.json", "actions.json", "model_catalog.json"};
// A save writes its temporary file in milliseconds; one this old is no save's any more.
constexpr std::chrono::seconds kLeftoverAge{60};

// "." + name + "." + a lower-case version-4 id + ".tmp", as replace() names them.
std::string temp_name_pattern(std::string_view name) {
    return "\\." + RE2::QuoteMeta(name) +
           "\\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.tmp";
}

bool old_enough(const struct stat& st) {
    using namespace std::chrono;
    system_clock::time_point modified{
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec))};
    return system_clock::now() - modified >= kLeftoverAge;
}

void remove_leftovers_in(const std::filesystem::path& folder, const re2::RE2& names, bool only_old) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& file = it->path();
        if (!RE2::FullMatch(file.filename().native(), names)) continue;
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (only_old && !old_enough(st)) continue;
        if (::unlink(file.c_str()) == 0)
            spdlog::info("Removed leftover temporary file {}", file.string());
        else
            spdlog::warn("Could not remove leftover temporary file {}: {}", file.string(), os_error(errno));
    }
}

}  // namespace

void remove_leftover_temp_files(const std::filesystem::path& folder) {
    // The data folder is this instance's alone while it holds the data folder's lock.
    std::string any_data_file;
    for (auto name : kDataFiles) {
        if (!any_data_file.empty()) any_data_file += "|";
        any_data_file += "(?:" + temp_name_pattern(name) + ")";
    }
    remove_leftovers_in(folder, re2::RE2(any_data_file), false);

    // A link target's folder may be shared with other programs and with other
    // copies of this one saving the same name: only the linked file's own
    // temporary files go there, and only those no save can still be writing.
    for (auto name : kDataFiles) {
        auto target = link_target(folder / name);
        if (!target) continue;
        std::filesystem::path beside = target->parent_path();
        if (beside.empty()) beside = ".";
        std::error_code ec;
        if (std::filesystem::equivalent(beside, folder, ec)) continue;
        remove_leftovers_in(beside, re2::RE2(temp_name_pattern(name)), true);
    }
}

}  // namespace korvala::data_file
