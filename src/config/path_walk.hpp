#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "domain/result.hpp"

namespace korvala::data_file {

// An owned file descriptor, closed once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The entry a write to a path lands on: a name in a folder held open, so
// that nothing renamed in the path afterwards can move the write elsewhere.
struct Entry {
    Fd folder;                       // O_PATH descriptor of the final folder
    std::string name;                // the entry's name in it (may not exist yet)
    std::filesystem::path shown;     // the entry's path, for messages
};

// Walks `path` one component at a time without letting the kernel follow a
// link: a link is followed only when it belongs to this user or to root and
// its folder is not one anyone can write without the sticky bit; any other
// is an error naming the link. So is a folder on the way that belongs to
// another user (not root) in a folder anyone can write without the sticky
// bit. Relative links are read from their own folder; at most 40 links are
// followed. A missing last entry is no error (a write creates it); a missing
// folder on the way is.
Result<Entry> walk_to_entry(const std::filesystem::path& path);

}  // namespace korvala::data_file
