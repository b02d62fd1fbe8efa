#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace korvala::wav {

inline constexpr std::size_t kHeaderBytes = 44;

// A mono 16-bit PCM WAV file built in one buffer while the samples arrive:
// the header's room comes first and is written at the end, so the finished
// file is never copied.
class MonoWavWriter {
public:
    explicit MonoWavWriter(std::uint32_t sample_rate);

    void append(std::span<const std::int16_t> samples);
    std::size_t sample_count() const { return (bytes_.size() - kHeaderBytes) / 2; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    // True when any sample is not an exact zero.
    bool audible() const { return audible_; }
    // The finished file (header + samples, little-endian); the writer is empty afterwards.
    std::string finish();

private:
    std::uint32_t sample_rate_;
    std::string bytes_;
    bool audible_ = false;
};

// The whole file for these samples.
std::string make_mono_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace korvala::wav
