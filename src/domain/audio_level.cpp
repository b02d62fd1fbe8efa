/*
 * Turns a spectrum of per-band decibel values into the overlay's level from 0 to 1.
 */
#include "domain/audio_level.hpp"

#include <algorithm>
#include <cmath>

namespace korvala::audio_level {

double from_spectrum(std::span<const float> band_db) {
    if (band_db.empty()) return 0.0;
    double sum = 0.0;
    for (float db : band_db) {
        // For example, -65 dB gives (-65 + 100) / 70 = 0.5, and -30 dB or above clamps to 1.
        double v = (static_cast<double>(db) - kThresholdDb) / 70.0;
        if (!std::isfinite(v)) v = 0.0;  // a band at -inf dB is silence
        sum += std::clamp(v, 0.0, 1.0);
    }
    return sum / static_cast<double>(band_db.size());
}

}  // namespace korvala::audio_level
