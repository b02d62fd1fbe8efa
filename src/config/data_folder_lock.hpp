#pragma once

#include <filesystem>
#include <string>

namespace korvala::data_folder {

// One process works on a data folder, whatever its runtime folder: an
// exclusive flock on "instance.lock" in it, held through a close-on-exec
// descriptor until the process ends or executes itself again (a restart
// takes it anew), and never passed to a child.
class Lock {
public:
    enum class State {
        Held,
        Busy,         // another process holds it
        Unavailable,  // no lock file could be made (a read-only folder) or locked; see error()
        Refused,      // "instance.lock" is not a regular file of this user's own; see error()
    };

    explicit Lock(const std::filesystem::path& folder);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    State state() const { return state_; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
    std::string error_;
};

}  // namespace korvala::data_folder
