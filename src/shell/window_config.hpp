#pragma once

#include <vector>

#include "platform/windows.hpp"

namespace korvala::shell {

inline constexpr const char* kAppIdentifier = "app.korvala.desktop";
inline constexpr const char* kAppDescription =
    "AI-powered clipboard actions, speech-to-text, and text transforms via hotkeys";

// The windows made at start, in order: "main" (hidden until the splash
// closes) and "splashscreen".
std::vector<platform::WindowSpec> configured_windows();

}  // namespace korvala::shell
