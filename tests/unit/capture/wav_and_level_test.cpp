/*
 * Checks the mono WAV encoder and the spectrum-to-level mapping against byte-exact expectations.
 * The two helpers read little-endian integers out of the produced file, so each header field can
 * be compared by its offset. The writer test covers appending in pieces, audibility and the reset
 * after finish. The level test walks a table of band sets through from_spectrum.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "domain/audio_level.hpp"
#include "domain/wav.hpp"

namespace korvala {
namespace {

// Each char is cast to uint8_t first so that bytes at or above 0x80 do not sign-extend; the top
// byte is widened to uint32_t before its 24-bit shift so that the result stays unsigned.
std::uint32_t u32(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

TEST(MonoWav, OneSecondAtSixteenKilohertzHasTheHeaderAndLittleEndianSamples) {
    std::vector<std::int16_t> samples(16000, 0);
    samples[0] = -32768;
    samples[1] = 32767;
    samples[2] = 0x1234;
    const auto file = wav::make_mono_wav(samples, 16000);
    // 16000 samples at two bytes each give 32000 data bytes after a 44-byte header; the RIFF size
    // below counts everything after its own 8 bytes, which is 36 + 32000.
    ASSERT_EQ(file.size(), 44u + 32000u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(file, 4), 36u + 32000u);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(file, 16), 16u);
    EXPECT_EQ(u16(file, 20), 1u);  // PCM
    EXPECT_EQ(u16(file, 22), 1u);  // mono
    EXPECT_EQ(u32(file, 24), 16000u);
    // The byte rate is 16000 samples × 1 channel × 2 bytes = 32000; block align 2 and 16 bits
    // follow.
    EXPECT_EQ(u32(file, 28), 32000u);
    EXPECT_EQ(u16(file, 32), 2u);
    EXPECT_EQ(u16(file, 34), 16u);
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(u32(file, 40), 32000u);
    // -32768 is stored in two's complement and reads back as 0x8000; 0x1234 lands low byte first,
    // at offset 48.
    EXPECT_EQ(u16(file, 44), 0x8000u);
    EXPECT_EQ(u16(file, 46), 0x7FFFu);
    EXPECT_EQ(static_cast<std::uint8_t>(file[48]), 0x34);
    EXPECT_EQ(static_cast<std::uint8_t>(file[49]), 0x12);
}

TEST(MonoWav, WriterJoinsPiecesAndTellsSilenceFromSound) {
    wav::MonoWavWriter writer(24000);
    EXPECT_FALSE(writer.audible());
    const std::vector<std::int16_t> zeros(480, 0);
    writer.append(zeros);
    writer.append(zeros);
    EXPECT_FALSE(writer.audible()) << "exact zeros are not audible";
    EXPECT_EQ(writer.sample_count(), 960u);
    writer.append(std::vector<std::int16_t>{0, -1, 0});
    EXPECT_TRUE(writer.audible());
    const auto file = writer.finish();
    EXPECT_EQ(file.size(), 44u + 963u * 2);
    EXPECT_EQ(u32(file, 24), 24000u);
    EXPECT_EQ(u32(file, 40), 963u * 2);
    // The -1 appended at index 960 + 1 = 961 reads back as 0xFFFF at byte 44 + 961 × 2.
    EXPECT_EQ(u16(file, 44 + 961 * 2), 0xFFFFu);
    // Empty again for the next one.
    EXPECT_EQ(writer.sample_count(), 0u);
    EXPECT_FALSE(writer.audible());
    EXPECT_EQ(writer.finish().size(), 44u);
}

TEST(SpectrumLevel, MeanOfTheBandsHeldToZeroAndOne) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> bands;
        double level;
    };
    // Expected levels follow (dB + 100) / 70 held to [0, 1]: -65 gives 35 / 70 = 0.5 and -86 gives
    // 14 / 70 = 0.2. The level is the mean over the bands, so no bands give 0.
    const std::vector<Case> cases{
        {"all at the threshold", std::vector<float>(128, -100.f), 0.0},
        {"all at -30 dB and above", std::vector<float>(128, -30.f), 1.0},
        {"above full scale is held to 1", std::vector<float>(128, 10.f), 1.0},
        {"half way", std::vector<float>(128, -65.f), 0.5},
        {"below the threshold is held to 0", std::vector<float>(128, -140.f), 0.0},
        {"silence in dB is minus infinity", std::vector<float>(128, -inf), 0.0},
        {"mixed", {-100.f, -30.f, -65.f, -86.f}, (0.0 + 1.0 + 0.5 + 0.2) / 4},
        {"no bands", {}, 0.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(audio_level::from_spectrum(c.bands), c.level, 1e-6) << c.name;
}

}  // namespace
}  // namespace korvala
