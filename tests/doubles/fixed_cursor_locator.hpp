#pragma once

#include <mutex>

#include "domain/cursor_locator.hpp"

namespace korvala::testing {

// A mouse that stays where the test puts it (none: the position cannot be had).
class FixedCursorLocator final : public domain::CursorLocator {
public:
    std::optional<domain::CursorPosition> position() override;

    void set(std::optional<domain::CursorPosition> position);
    int calls() const;

private:
    mutable std::mutex mutex_;
    std::optional<domain::CursorPosition> position_;
    int calls_ = 0;
};

}  // namespace korvala::testing
