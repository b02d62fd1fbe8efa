#include "config/data_file.hpp"

#include <dirent.h>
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
#include <vector>

#include "config/path_walk.hpp"
#include "domain/ids.hpp"

namespace korvala::data_file {
namespace {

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

void sync_folder(int folder) {
    Fd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// From the temporary file's creation, so no one ever sees it otherwise.
void make_owner_only(int fd, const std::filesystem::path& shown) {
    int rc;
    do {
        rc = ::fchmod(fd, 0600);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        spdlog::warn("Could not set file permissions on {}: {}", shown.string(), os_error(errno));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0600)
        spdlog::warn("File permissions {:o} != 600 on {}", st.st_mode & 0777, shown.string());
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

Result<void> replace(const std::filesystem::path& path, std::string_view text, Permissions permissions) {
    if (path.native().find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
    // Renaming over a link would turn it into a plain file and leave its
    // target behind: the walk ends at the entry the link chain names, and
    // everything after happens relative to that entry's folder.
    auto entry = walk_to_entry(path);
    if (!entry) return tl::unexpected(entry.error());
    const int folder = entry->folder.get();
    const char* target = entry->name.c_str();

    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 10 && !fd; ++attempt) {
        // Named after `path`, not the target, so the start-up clean-up knows it.
        temp = "." + path.filename().string() + "." + domain::new_id() + ".tmp";
        // 0666 lets the umask decide, as it would for a file created in place.
        mode_t mode = permissions == Permissions::OwnerOnly ? 0600 : 0666;
        fd = Fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST) return fail(os_error(errno));
    }
    if (!fd) return fail(os_error(EEXIST));

    Result<void> written{};
    struct stat existing {};
    if (permissions == Permissions::OwnerOnly) {
        make_owner_only(fd.get(), entry->shown);
    } else if (::fstatat(folder, target, &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode) &&
               ::fchmod(fd.get(), existing.st_mode & 0777) != 0) {
        written = fail(os_error(errno));
    }
    if (written) written = write_all(fd.get(), text);
    if (::close(fd.release()) != 0 && written) written = fail(os_error(errno));
    if (written && ::renameat(folder, temp.c_str(), folder, target) != 0) written = fail(os_error(errno));
    if (!written) {
        ::unlinkat(folder, temp.c_str(), 0);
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

// `folder` is a descriptor of the folder (O_PATH will do); `shown` its path for the log.
void remove_leftovers_in(int folder, const std::filesystem::path& shown, const re2::RE2& names, bool only_old) {
    Fd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return;
    DIR* dir = ::fdopendir(listing.get());
    if (!dir) return;
    listing.release();
    std::vector<std::string> doomed;
    while (const dirent* item = ::readdir(dir)) {
        if (!RE2::FullMatch(item->d_name, names)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (only_old && !old_enough(st)) continue;
        doomed.emplace_back(item->d_name);
    }
    for (const auto& name : doomed) {
        const auto file = (shown / name).string();
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0)
            spdlog::info("Removed leftover temporary file {}", file);
        else
            spdlog::warn("Could not remove leftover temporary file {}: {}", file, os_error(errno));
    }
    ::closedir(dir);
}

bool same_folder(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void remove_leftover_temp_files(const std::filesystem::path& folder) {
    Fd own(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!own) return;
    // The data folder is this instance's alone while it holds the data folder's lock.
    std::string any_data_file;
    for (auto name : kDataFiles) {
        if (!any_data_file.empty()) any_data_file += "|";
        any_data_file += "(?:" + temp_name_pattern(name) + ")";
    }
    remove_leftovers_in(own.get(), folder, re2::RE2(any_data_file), false);

    // A link target's folder may be shared with other programs and with other
    // copies of this one saving the same name: only the linked file's own
    // temporary files go there, only those no save can still be writing, and
    // only where a save would follow the link.
    for (auto name : kDataFiles) {
        auto target = walk_to_entry(folder / name);
        if (!target || same_folder(target->folder.get(), own.get())) continue;
        remove_leftovers_in(target->folder.get(), target->shown.parent_path(), re2::RE2(temp_name_pattern(name)),
                            true);
    }
}

}  // namespace korvala::data_file
