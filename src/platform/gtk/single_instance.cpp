/*
 * Keeps one running instance per user by binding a Unix stream socket in a folder only this user
 * can use. claim() finds the folder with locate() and takes a file lock. It then either connects
 * to a listener already there (sending one byte and reporting HandedOver), or removes a stale
 * socket file and starts listening. serve() hangs the listening descriptor on the GLib main loop,
 * where accept_pending() drains each waiting connection, checks the peer's uid and calls the
 * second-launch handler. release() closes the socket and, under the same lock, unlinks the file
 * only if it is still the one this process bound.
 */
#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
#include <spdlog/spdlog.h>

namespace korvala::platform::gtk {

namespace {

// Suffix appended to every notice text, so each one ends by saying the program carries on without
// the guard.
constexpr const char* kWithoutGuard = "; running without the guard";

// Asks the kernel for the credentials of the process at the other end of a connected Unix socket;
// a failed query counts as a different user, so such a connection is treated as foreign.
bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == getuid();
}

// The address is zero-filled before the path is copied in, so any bytes after the path's
// terminating NUL are zero.
sockaddr_un file_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // locate() checked the length
    return address;
}

// Held while deciding who is first, and while removing our socket file, so a
// launch never removes the file of an instance that is just starting.
class FolderLock {
public:
    // Opens or creates the lock file with O_NOFOLLOW, so a symbolic link in its place makes the
    // open fail, then blocks in flock until the exclusive lock is granted, retrying when a signal
    // interrupts the wait; any other failure leaves fd_ at -1, which held() reports, and the lock
    // drops when the destructor closes the descriptor.
    explicit FolderLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0) return;
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

SingleInstance::SingleInstance(std::string app_id) : app_id_(std::move(app_id)) {}

SingleInstance::~SingleInstance() {
    release();
}

// Chooses the folder and fills socket_path_ and lock_path_; on false, notice_ says why and the
// caller runs unguarded. An absolute XDG_RUNTIME_DIR is used as it stands; otherwise a folder
// named after the app id and uid is made under an absolute TMPDIR or /tmp, e.g. /tmp/<app id>-1000
// for uid 1000, and an existing one is accepted as well.
bool SingleInstance::locate() {
    std::string folder;
    struct stat info {};
    bool found;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        folder = runtime;
        found = ::stat(folder.c_str(), &info) == 0;
    } else {
        const char* temp = std::getenv("TMPDIR");
        folder = fmt::format("{}/{}-{}", temp && temp[0] == '/' ? temp : "/tmp", app_id_, getuid());
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            notice_ = Notice{false, fmt::format("The single-instance folder {} could not be made: {}{}", folder,
                                                std::strerror(errno), kWithoutGuard)};
            return false;
        }
        // Not stat: in a shared temp folder a link of another user could be turned elsewhere later.
        found = ::lstat(folder.c_str(), &info) == 0;
    }
    // Both branches meet here: the folder must be a directory owned by this uid with no group or
    // other permission bits, so a folder of mode 0755 fails because 0755 & 077 is 055; only this
    // case is logged as an error, the other failures as warnings.
    if (!found || !S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        notice_ = Notice{true, fmt::format("The single-instance folder {} is not ours (owner or mode){}", folder,
                                           kWithoutGuard)};
        return false;
    }
    socket_path_ = fmt::format("{}/{}.socket", folder, app_id_);
    lock_path_ = fmt::format("{}/{}.lock", folder, app_id_);
    // sun_path needs room for the path plus its terminating NUL, so a path whose size equals the
    // array's size is already too long; socket_path_ is cleared so socket_path() reports that no
    // usable folder was found.
    if (socket_path_.size() >= sizeof(sockaddr_un::sun_path)) {
        notice_ = Notice{false, fmt::format("The single-instance socket path {} is too long{}", socket_path_,
                                            kWithoutGuard)};
        socket_path_.clear();
        return false;
    }
    return true;
}

// A repeat call while listening returns First without touching anything; otherwise each call
// starts from a cleared notice.
SingleInstance::Claim SingleInstance::claim() {
    if (fd_ >= 0) return Claim::First;
    notice_.reset();
    if (!locate()) return Claim::Unguarded;
    // Records a warning notice with the text of the given errno and yields Unguarded; callers pass
    // errno at the failing call, or a copy saved before close() could change it.
    auto unguarded = [this](const char* what, int error) {
        notice_ = Notice{false, fmt::format("The single-instance socket {} {}: {}{}", socket_path_, what,
                                            std::strerror(error), kWithoutGuard)};
        return Claim::Unguarded;
    };

    // The lock spans the probe, the unlink and the bind, so two launches cannot both see no
    // listener and both bind: the second waits here, then connects to the first.
    FolderLock lock(lock_path_);
    if (!lock.held()) return unguarded("could not be locked", errno);
    const sockaddr_un address = file_address(socket_path_);

    int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return unguarded("could not be created", errno);
    // A successful connect means a live listener; if it runs as this user it is sent one byte and
    // this process should end. The send's result is ignored, because accept_pending() reacts to
    // the connection and never reads the byte.
    if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        if (!peer_is_same_user(client)) {
            close(client);
            notice_ = Notice{false, "The single-instance socket is held by another user; running without the guard"};
            return Claim::Unguarded;
        }
        const char hello = '1';
        (void)send(client, &hello, 1, MSG_NOSIGNAL);
        close(client);
        return Claim::HandedOver;
    }
    // Only ECONNREFUSED (a socket file with no listener) and ENOENT (no file) mean the name is
    // free; any other error leaves the file alone and runs unguarded.
    int connect_error = errno;
    close(client);
    if (connect_error != ECONNREFUSED && connect_error != ENOENT) return unguarded("could not be reached", connect_error);

    // Nobody listens: there is no file yet, or a killed instance left it.
    if (unlink(socket_path_.c_str()) != 0 && errno != ENOENT) return unguarded("could not be removed", errno);
    // Non-blocking, so accept_pending() can keep accepting until accept4 reports that nothing is
    // waiting.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return unguarded("could not be created", errno);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        int error = errno;
        close(fd);
        return unguarded("could not be bound", error);
    }
    struct stat info {};
    // The backlog of 8 holds later launches until serve() starts accepting; the stat records this
    // file's device and inode so release() can tell it apart from a file another instance binds
    // later.
    if (listen(fd, 8) != 0 || ::stat(socket_path_.c_str(), &info) != 0) {
        int error = errno;
        close(fd);
        unlink(socket_path_.c_str());
        return unguarded("could not listen", error);
    }
    bound_device_ = info.st_dev;
    bound_inode_ = info.st_ino;
    // fd_ is set only after every step has succeeded; each earlier failure closes its own
    // descriptor.
    fd_ = fd;
    return Claim::First;
}

// The handler is replaced on every call, but the main-loop watch is added only once and only while
// claim() left a listening socket; after an Unguarded claim the handler is stored and never
// called.
void SingleInstance::serve(std::function<void()> on_second_instance) {
    on_second_instance_ = std::move(on_second_instance);
    if (fd_ >= 0 && source_id_ == 0) {
        source_id_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable),
                                   this);
    }
}

// The notice is logged here at error or warning level according to its flag; a handed-over launch
// returns false without serving, while First and Unguarded both serve and return true.
bool SingleInstance::claim(std::function<void()> on_second_instance) {
    Claim claimed = claim();
    if (notice_) {
        if (notice_->error) spdlog::error("{}", notice_->text);
        else spdlog::warn("{}", notice_->text);
    }
    if (claimed == Claim::HandedOver) return false;
    serve(std::move(on_second_instance));
    return true;
}

// Repeated calls do nothing more, since the source id and descriptor are reset to 0 and -1; the
// GLib source is removed first so on_readable cannot run on a closed descriptor.
void SingleInstance::release() {
    if (source_id_ != 0) g_source_remove(source_id_);
    source_id_ = 0;
    if (fd_ < 0) return;
    // Closed first: a launch waiting in connect() under the lock gets its answer.
    close(fd_);
    fd_ = -1;
    FolderLock lock(lock_path_);
    struct stat info {};
    // The file is unlinked only if it is still the inode this process bound; a file that a newer
    // instance has put in its place is left alone.
    if (::lstat(socket_path_.c_str(), &info) == 0 && info.st_dev == bound_device_ && info.st_ino == bound_inode_)
        unlink(socket_path_.c_str());
}

// GLib callback for the listening descriptor; the descriptor and condition arguments are unused,
// and returning G_SOURCE_CONTINUE keeps the watch for later launches.
int SingleInstance::on_readable(int, unsigned, void* self) {
    static_cast<SingleInstance*>(self)->accept_pending();
    return G_SOURCE_CONTINUE;
}

void SingleInstance::refuse_peer() {
    // Only root can reach a socket in our folder, but a flood of refusals must not flood the log.
    ++refused_unlogged_;
    // Logs at most once per second: refusals within a second of the last log only raise the count,
    // and the next logged refusal reports the total. E.g. in a burst of five, the first is logged
    // alone, the other four are only counted, and one more after a second logs "Ignored 5".
    auto now = std::chrono::steady_clock::now();
    if (last_refusal_log_ && now - *last_refusal_log_ < std::chrono::seconds(1)) return;
    last_refusal_log_ = now;
    if (refused_unlogged_ == 1) spdlog::warn("Ignored a single-instance connection from another user");
    else spdlog::warn("Ignored {} single-instance connections from another user", refused_unlogged_);
    refused_unlogged_ = 0;
}

// Each accepted connection is closed at once, because only its arrival matters; the loop runs
// until accept4 fails, so each queued launch triggers the handler once, and a throwing handler is
// logged without ending the loop.
void SingleInstance::accept_pending() {
    for (;;) {
        int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) return;  // EAGAIN: nothing more waiting
        bool same_user = peer_is_same_user(client);
        close(client);
        if (!same_user) {
            refuse_peer();
            continue;
        }
        // Without a handler, connections are still accepted and closed, so the backlog drains.
        if (!on_second_instance_) continue;
        try {
            on_second_instance_();
        } catch (const std::exception& e) {
            spdlog::error("The second-launch handler failed: {}", e.what());
        } catch (...) {
            spdlog::error("The second-launch handler failed");
        }
        if (fd_ < 0) return;  // the handler released the socket
    }
}

}  // namespace korvala::platform::gtk
