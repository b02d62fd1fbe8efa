#pragma once

#include <chrono>

#include "platform/keystroke_sender.hpp"

namespace korvala::platform::x11 {

// XTest keystrokes. The paste chord waits, bounded, for the modifiers of the
// hotkey to come up and releases those still held after that, because the
// server merges our keys with the user's.
class XTestKeystrokeSender final : public KeystrokeSender {
public:
    explicit XTestKeystrokeSender(std::chrono::milliseconds modifier_wait = std::chrono::milliseconds(1000))
        : modifier_wait_(modifier_wait) {}
    Result<std::unique_ptr<KeystrokeSource>> create_source() override;

private:
    std::chrono::milliseconds modifier_wait_;
};

}  // namespace korvala::platform::x11
