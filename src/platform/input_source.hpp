#pragma once

#include <cstdint>
#include <functional>

#include "domain/result.hpp"

namespace korvala::platform {

// Held modifiers as combined flags, whatever the platform calls them.
namespace modifier_flag {
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t ctrl = 0x40000;
inline constexpr std::uint32_t alt = 0x80000;
inline constexpr std::uint32_t cmd = 0x100000;
}  // namespace modifier_flag

enum class InputKind { KeyDown, KeyUp, ButtonDown };
enum class MouseButton { Left, Middle, Right, X1, X2, Other };

struct InputEvent {
    InputKind kind = InputKind::KeyDown;
    // Keys: the fixed code of the key's position (Linux evdev numbering).
    std::uint32_t key_code = 0;
    MouseButton button = MouseButton::Other;
    // Modifiers held when the event happened (not changed by the event itself).
    std::uint32_t modifiers = 0;
};

// A listen-only view of the whole desktop's keyboard and mouse. The program's
// own synthetic keystrokes are not reported.
class InputSource {
public:
    using Handler = std::function<void(const InputEvent&)>;
    virtual ~InputSource() = default;

    // Delivers events on the calling thread until shutdown(). `ready` runs once
    // the source is watching. An error (the failure's name) means it never
    // started.
    virtual Result<void> run(const Handler& handler, const std::function<void()>& ready) = 0;
    // Makes a running run() return soon; safe from any thread, at any time.
    virtual void shutdown() = 0;
};

}  // namespace korvala::platform
