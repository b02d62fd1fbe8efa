#include "config/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "config/data_file.hpp"

namespace korvala::data_folder {

namespace {

// Why an existing "instance.lock" cannot be this instance's lock, if it cannot:
// a directory, a link or another user's file would let two instances share
// the folder, each believing it runs alone or without the lock.
std::optional<std::string> unfit(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != ::geteuid()) return "it belongs to another user";
    return std::nullopt;
}

}  // namespace

Lock::Lock(const std::filesystem::path& folder) {
    const auto path = folder / "instance.lock";
    auto refuse = [&](const std::string& why) {
        state_ = State::Refused;
        error_ = "the lock file " + path.string() + " cannot be used: " + why;
    };
    // Non-blocking: a FIFO in its place must not hold up the start.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        const int err = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (auto why = unfit(st)) {
                refuse(*why);
                return;
            }
        }
        error_ = data_file::os_error(err);
        return;
    }
    struct stat st {};
    auto why = ::fstat(fd_, &st) != 0 ? std::optional(data_file::os_error(errno)) : unfit(st);
    if (why) {
        ::close(fd_);
        fd_ = -1;
        refuse(*why);
        return;
    }
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        state_ = State::Held;
        return;
    }
    state_ = errno == EWOULDBLOCK ? State::Busy : State::Unavailable;
    error_ = data_file::os_error(errno);
    ::close(fd_);
    fd_ = -1;
}

Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace korvala::data_folder
