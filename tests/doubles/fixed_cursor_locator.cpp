/*
 * Stands in for a CursorLocator: position() returns whatever the test last set (none at first) and
 * counts its calls, both under one mutex.
 */
#include "doubles/fixed_cursor_locator.hpp"

namespace korvala::testing {

std::optional<domain::CursorPosition> FixedCursorLocator::position() {
    std::lock_guard lock(mutex_);
    ++calls_;
    return position_;
}

void FixedCursorLocator::set(std::optional<domain::CursorPosition> position) {
    std::lock_guard lock(mutex_);
    position_ = position;
}

int FixedCursorLocator::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace korvala::testing
