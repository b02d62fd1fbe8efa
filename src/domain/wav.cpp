/*
 * Builds mono 16-bit PCM WAV files in one string. Samples are appended after a zero-filled 44-byte
 * header, which finish() fills in place before handing the buffer out and resetting.
 */
#include "domain/wav.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace korvala::wav {
namespace {

// Writes v least-significant byte first, the byte order WAV fields use, whatever the host's order.
void put16(char* at, std::uint16_t v) {
    at[0] = static_cast<char>(v & 0xFF);
    at[1] = static_cast<char>(v >> 8);
}

void put32(char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

MonoWavWriter::MonoWavWriter(std::uint32_t sample_rate) : sample_rate_(sample_rate), bytes_(kHeaderBytes, '\0') {}

void MonoWavWriter::append(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    // The scan is skipped once a nonzero sample has been seen, and the flag stays set until
    // finish().
    if (!audible_) audible_ = std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
    const auto at = bytes_.size();
    bytes_.resize(at + samples.size() * 2);
    char* out = bytes_.data() + at;
    // On a little-endian host the samples in memory already have the file's byte order, so one
    // copy is enough.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, samples.data(), samples.size() * 2);
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i) put16(out + 2 * i, static_cast<std::uint16_t>(samples[i]));
    }
}

std::string MonoWavWriter::finish() {
    const auto data_size = static_cast<std::uint32_t>(bytes_.size() - kHeaderBytes);
    char* h = bytes_.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts the bytes after this field: 36 header bytes plus the data. For example,
    // 1000 samples give 36 + 2000 = 2036.
    put32(h + 4, 36 + data_size);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 1);
    put32(h + 24, sample_rate_);
    // These values assume one channel of two-byte samples: 16000 Hz gives 32000 bytes per second
    // and a block align of 2.
    put32(h + 28, sample_rate_ * 2);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data_size);
    std::string out = std::move(bytes_);
    // Leaves a blank header behind, so the same writer can collect a new file.
    bytes_.assign(kHeaderBytes, '\0');
    audible_ = false;
    return out;
}

std::string make_mono_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
    MonoWavWriter writer(sample_rate);
    writer.append(samples);
    return writer.finish();
}

}  // namespace korvala::wav
