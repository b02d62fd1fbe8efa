#include "config/path_walk.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string_view>

#include "config/data_file.hpp"

namespace korvala::data_file {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

constexpr int kMaxLinkHops = 40;  // the kernel's own limit before ELOOP

// The names of a path, without empty ones and ".".
std::deque<std::string> components(std::string_view path) {
    std::deque<std::string> names;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        if (!name.empty() && name != ".") names.emplace_back(name);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return names;
}

Result<Fd> open_folder(const char* path) {
    Fd fd(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(os_error(errno));
    return fd;
}

bool foreign(const struct stat& st) { return st.st_uid != ::geteuid() && st.st_uid != 0; }

// In a folder anyone can write without the sticky bit, anyone can rename
// another's entry and put their own in its place.
Result<bool> open_to_swaps(int folder) {
    struct stat folder_status {};
    if (::fstat(folder, &folder_status) != 0) return fail(os_error(errno));
    return (folder_status.st_mode & S_IWOTH) != 0 && (folder_status.st_mode & S_ISVTX) == 0;
}

// Only this user's links and root's are followed: another user's link may
// point anywhere this user can write. In a folder open to swaps, anyone
// could have swapped even an own link for theirs.
Result<void> may_follow(int folder, const std::filesystem::path& link, const struct stat& link_status) {
    if (foreign(link_status))
        return fail(fmt::format("Refusing to follow the link {}: it belongs to another user", link.string()));
    auto open = open_to_swaps(folder);
    if (!open) return tl::unexpected(open.error());
    if (*open)
        return fail(fmt::format("Refusing to follow the link {}: its folder can be written by anyone", link.string()));
    return {};
}

// Another user's folder in a folder open to swaps may have just taken the
// place of this user's: what is saved there, that user can take.
Result<void> may_enter(int folder, const std::filesystem::path& path, const struct stat& status) {
    if (!foreign(status)) return {};
    auto open = open_to_swaps(folder);
    if (!open) return tl::unexpected(open.error());
    if (*open)
        return fail(fmt::format(
            "Refusing to enter the folder {}: it belongs to another user and its folder can be written by anyone",
            path.string()));
    return {};
}

// The text of the link held by `fd` (opened O_PATH | O_NOFOLLOW): the very
// link that was checked, whatever happened to its name since.
Result<std::string> link_text(int fd, const struct stat& st) {
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
        if (n < 0) return fail(os_error(errno));
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        if (text.size() > 65536) return fail(os_error(ENAMETOOLONG));
        text.resize(text.size() * 2);
    }
}

}  // namespace

Result<Entry> walk_to_entry(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.empty()) return fail(os_error(ENOENT));
    std::deque<std::string> pending = components(text);
    auto start = open_folder(text.front() == '/' ? "/" : ".");
    if (!start) return tl::unexpected(start.error());
    Fd folder = std::move(*start);
    std::filesystem::path shown = text.front() == '/' ? "/" : "";
    int hops = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        const bool last = pending.empty();
        if (name == "..") {
            if (last) break;
            Fd up(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!up) return fail(os_error(errno));
            folder = std::move(up);
            shown /= name;
            continue;
        }
        Fd entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry) {
            if (errno == ENOENT && last) return Entry{std::move(folder), name, shown / name};
            return fail(os_error(errno));
        }
        struct stat st {};
        if (::fstat(entry.get(), &st) != 0) return fail(os_error(errno));
        if (S_ISLNK(st.st_mode)) {
            if (++hops > kMaxLinkHops) return fail(os_error(ELOOP));
            if (auto allowed = may_follow(folder.get(), shown / name, st); !allowed)
                return tl::unexpected(allowed.error());
            auto target = link_text(entry.get(), st);
            if (!target) return tl::unexpected(target.error());
            if (target->empty()) return fail(os_error(ENOENT));
            if (target->front() == '/') {
                auto root = open_folder("/");
                if (!root) return tl::unexpected(root.error());
                folder = std::move(*root);
                shown = "/";
            }
            auto more = components(*target);
            pending.insert(pending.begin(), more.begin(), more.end());
            continue;
        }
        if (last) return Entry{std::move(folder), name, shown / name};
        if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
        if (auto allowed = may_enter(folder.get(), shown / name, st); !allowed) return tl::unexpected(allowed.error());
        folder = std::move(entry);
        shown /= name;
    }
    // The path names a folder, not a file.
    return fail(os_error(EISDIR));
}

}  // namespace korvala::data_file
