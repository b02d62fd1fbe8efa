#include "config/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "config/data_file.hpp"

namespace korvala::data_folder {

Lock::Lock(const std::filesystem::path& folder) {
    const auto path = folder / "instance.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        error_ = data_file::os_error(errno);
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
