/*
 * Defines the program's version text and product name as compile-time constants.
 */
#pragma once

namespace korvala {
inline constexpr const char* kVersion = "0.3.0";
inline constexpr const char* kProductName = "Korvala";
}  // namespace korvala
