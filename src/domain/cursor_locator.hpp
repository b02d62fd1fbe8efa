#pragma once

#include <optional>

namespace korvala::domain {

// The mouse position in global display coordinates.
struct CursorPosition {
    double x = 0.0;
    double y = 0.0;
};

// Where the mouse is right now, so that the recording overlay can appear
// next to it.
class CursorLocator {
public:
    virtual ~CursorLocator() = default;
    // None when the position cannot be had.
    virtual std::optional<CursorPosition> position() = 0;
};

}  // namespace korvala::domain
