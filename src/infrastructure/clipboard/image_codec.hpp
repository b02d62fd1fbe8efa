#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace korvala::clipboard {

// 8-bit RGBA, rows top to bottom, each row width × 4 bytes.
struct ClipboardImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string pixels;

    bool operator==(const ClipboardImage&) const = default;

    // At least width × 4 × height bytes (without overflowing).
    bool holds_all_pixels() const { return width == 0 || height == 0 || pixels.size() / 4 / width >= height; }
};

// Larger images are refused from their header, before their pixels would
// take gigabytes (a few kilobytes of file can claim 23000x23000).
inline constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;

// A PNG, JPEG, GIF, BMP, TIFF or WebP file (found from its leading bytes)
// to RGBA. Any other file is refused before a decoder sees it; so is one of
// more than kMaxImagePixels pixels. A stop request ends the decoding early.
Result<ClipboardImage> decode_image(const std::string& bytes, std::stop_token stop = {});
Result<std::string> encode_png(const ClipboardImage& image);
// Scaled down, aspect kept, to fit within the box; never enlarged.
Result<ClipboardImage> thumbnail(const ClipboardImage& image, std::uint32_t max_width, std::uint32_t max_height);
std::string base64(std::string_view bytes);

}  // namespace korvala::clipboard
