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

// A JPEG of more scans than this is refused before decoding. Encoders write
// a handful (their progressive scripts use about ten; a tuned one a few
// dozen at most), while each scan may cost a pass over every pixel: a file
// of a few hundred kilobytes can hold thousands.
inline constexpr std::size_t kMaxJpegScans = 100;

struct Box {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A PNG, JPEG, GIF, BMP, TIFF or WebP file (found from its leading bytes)
// to RGBA. Any other file is refused before a decoder sees it; so is one of
// more than kMaxImagePixels pixels, and a JPEG of more than kMaxJpegScans
// scans. A stop request ends it within moments: a decoder that cannot be
// interrupted is left to finish on its own, its result dropped.
Result<ClipboardImage> decode_image(std::string bytes, std::stop_token stop = {});
// The same, scaled down to fit within the box (aspect kept, never enlarged).
// JPEG and GIF are decoded at about that size, which spares the memory and
// time of the full one.
Result<ClipboardImage> decode_image_within(std::string bytes, Box box, std::stop_token stop = {});
Result<std::string> encode_png(const ClipboardImage& image, std::stop_token stop = {});
// Scaled down, aspect kept, to fit within the box; never enlarged.
Result<ClipboardImage> thumbnail(const ClipboardImage& image, std::uint32_t max_width, std::uint32_t max_height,
                                 std::stop_token stop = {});
std::string base64(std::string_view bytes);

}  // namespace korvala::clipboard
