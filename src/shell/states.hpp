#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace korvala::shell {

// Managed states by kind: what commands ask the shell for. A kind that is not
// registered yet gives none, and the command is refused.
class StateRegistry {
public:
    // The first registration of a kind wins; a later one is dropped.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// A value under its own lock (window mode, close-on-X).
template <class T>
class Locked {
public:
    explicit Locked(T value) : value_(std::move(value)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

struct WindowModeState : Locked<std::string> {
    WindowModeState() : Locked<std::string>("usually_tray") {}
};

struct CloseOnXState : Locked<bool> {
    CloseOnXState() : Locked<bool>(false) {}
};

}  // namespace korvala::shell
