#pragma once

#include <memory>

#include "domain/result.hpp"

namespace korvala::platform {

// One use of the key-simulation facility. Keys still held when it is
// destroyed are released.
class KeystrokeSource {
public:
    virtual ~KeystrokeSource() = default;
    // The platform's paste chord, clean of modifiers the user may still hold.
    virtual Result<void> send_paste_chord() = 0;
};

class KeystrokeSender {
public:
    virtual ~KeystrokeSender() = default;
    // Error: the facility's own text.
    virtual Result<std::unique_ptr<KeystrokeSource>> create_source() = 0;
};

}  // namespace korvala::platform
