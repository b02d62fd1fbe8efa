#pragma once

#include <span>

namespace korvala::audio_level {

inline constexpr int kBands = 128;
inline constexpr double kThresholdDb = -100.0;

// The overlay's level from 0 to 1: the mean over the spectrum's bands of
// (dB + 100) / 70, each held to 0..1. No bands: 0.
double from_spectrum(std::span<const float> band_db);

}  // namespace korvala::audio_level
