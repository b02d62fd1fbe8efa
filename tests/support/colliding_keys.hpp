#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korvala::testing {

// Whether the 8 bytes of `block` (in memory order) are whole UTF-8
// characters, none of them a control character.
inline bool whole_characters(std::uint64_t block) {
    unsigned char bytes[8];
    std::memcpy(bytes, &block, 8);
    for (int i = 0; i < 8;) {
        int follow = bytes[i] < 0x20 ? -1 : bytes[i] < 0x80 ? 0 : bytes[i] >= 0xC2 && bytes[i] <= 0xDF ? 1 : bytes[i] >= 0xE1 && bytes[i] <= 0xEC ? 2 : -1;
        if (follow < 0 || i + follow >= 8) return false;
        for (int k = 1; k <= follow; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        i += follow + 1;
    }
    return true;
}

// `count` distinct keys (valid UTF-8, no control characters) that libstdc++'s string hash maps to one value
// whatever its seed. The hash mixes each 8-byte block b into the state as
// h = (h ^ f(b)) * m, with m odd and f invertible: a block b' with
// f(b') = f(b) ^ 2^63 flips only the state's top bit, which no later
// multiplication by m moves, so flipping an even number of blocks leaves the
// hash as it was.
inline std::vector<std::string> colliding_keys(std::size_t count) {
    constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
    std::uint64_t inverse = kMul;  // Newton's iteration: kMul * inverse == 1 (mod 2^64)
    for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
    auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };
    auto mix = [&](std::uint64_t b) { return shift_mix(b * kMul) * kMul; };
    auto unmix = [&](std::uint64_t d) { return shift_mix(d * inverse) * inverse; };

    std::size_t blocks = 1;
    while ((std::size_t{1} << (blocks - 1)) < count) ++blocks;
    // Blocks whose flipped twin is whole characters too. The twin is b plus a
    // constant (0x8ea7e59b19bd0000 when bit 16 of b * m is clear, about every
    // other block); bytes drawn from these ranges stay whole characters with
    // it added, carries included.
    static constexpr unsigned char kRanges[8][2] = {{0x20, 0x7E}, {0x20, 0x7E}, {0x63, 0x7E}, {0x20, 0x64},
                                                    {0xC2, 0xDF}, {0x80, 0x98}, {0xC2, 0xD6}, {0x91, 0xBF}};
    std::vector<std::uint64_t> plain, flipped;
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    while (plain.size() < blocks) {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const unsigned span = kRanges[i][1] - kRanges[i][0] + 1u;
            bytes[i] = static_cast<unsigned char>(kRanges[i][0] + (state >> 33) % span);
        }
        std::uint64_t b = 0;
        std::memcpy(&b, bytes, 8);
        std::uint64_t twin = unmix(mix(b) ^ (1ULL << 63));
        if (!whole_characters(b) || !whole_characters(twin)) continue;
        plain.push_back(b);
        flipped.push_back(twin);
    }

    std::vector<std::string> keys;
    for (std::uint64_t pattern = 0; keys.size() < count; ++pattern) {
        if (__builtin_popcountll(pattern) % 2 != 0) continue;
        std::string key(8 * blocks, ' ');
        for (std::size_t i = 0; i < blocks; ++i) {
            std::uint64_t b = (pattern >> i) & 1 ? flipped[i] : plain[i];
            std::memcpy(key.data() + 8 * i, &b, 8);  // read back the same way by the hash
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

// `text` as a JSON string, quotes included.
inline std::string json_text(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace korvala::testing
