#pragma once

#include <memory>
#include <mutex>

namespace korvala::application {

// A shared object and the shared lock that guards it. Both handles may point
// into one owner (aliasing shared_ptr), so that the application state and
// the engine take the very same lock.
template <class T, class Mutex = std::mutex>
struct Guarded {
    std::shared_ptr<Mutex> mutex;
    std::shared_ptr<T> object;

    // A new lock of its own around `object`.
    static Guarded with_own_lock(std::shared_ptr<T> object) {
        return Guarded{std::make_shared<Mutex>(), std::move(object)};
    }

    // The lock and the object as two members of one shared owner.
    template <class Owner, class Member>
    static Guarded members(const std::shared_ptr<Owner>& owner, Mutex Owner::*lock, Member Owner::*value) {
        return Guarded{std::shared_ptr<Mutex>(owner, &((*owner).*lock)), std::shared_ptr<T>(owner, &((*owner).*value))};
    }

    std::unique_lock<Mutex> lock() const { return std::unique_lock<Mutex>(*mutex); }

    // Not owning the lock when it was not free by `deadline`.
    template <class TimePoint>
    std::unique_lock<Mutex> lock_until(TimePoint deadline) const {
        return std::unique_lock<Mutex>(*mutex, deadline);
    }
};

}  // namespace korvala::application
