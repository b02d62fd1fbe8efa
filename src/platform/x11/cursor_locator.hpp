#pragma once

#include <memory>

#include "domain/cursor_locator.hpp"

namespace korvala::platform::x11 {

// Asks the X server where the pointer is, on a connection of its own per
// call, so that any thread may ask.
class X11CursorLocator final : public domain::CursorLocator {
public:
    std::optional<domain::CursorPosition> position() override;
};

std::shared_ptr<domain::CursorLocator> make_cursor_locator();

}  // namespace korvala::platform::x11
