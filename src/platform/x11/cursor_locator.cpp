#include "platform/x11/cursor_locator.hpp"

#include <spdlog/spdlog.h>

#include "platform/x11/x11_platform.hpp"
#include "platform/x11/xlib_support.hpp"

namespace korvala::platform::x11 {

std::optional<domain::CursorPosition> X11CursorLocator::position() {
    auto display = open_display();
    if (!display) {
        spdlog::warn("Cannot read the mouse position: {}", display.error().message);
        return std::nullopt;
    }
    Display* connection = display->get();
    ErrorTrap trap(connection);
    Window root = 0;
    Window child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    // False only means the pointer is on another screen; the root
    // coordinates are still those of the screen it is on.
    XQueryPointer(connection, DefaultRootWindow(connection), &root, &child, &root_x, &root_y, &window_x, &window_y,
                  &mask);
    if (trap.sync() != 0) return std::nullopt;
    return domain::CursorPosition{static_cast<double>(root_x), static_cast<double>(root_y)};
}

std::shared_ptr<domain::CursorLocator> make_cursor_locator() {
    initialize();
    return std::make_shared<X11CursorLocator>();
}

}  // namespace korvala::platform::x11
