#pragma once

#include <cstdint>
#include <string>

// Small files that claim huge pixel sizes: what a hostile program can put
// on the clipboard. Only the headers are written (no pixel data) unless the
// function says otherwise.
namespace korvala::testing {

std::string png_header(std::uint32_t width, std::uint32_t height);
std::string gif_header(std::uint16_t width, std::uint16_t height);
std::string bmp_header(std::int32_t width, std::int32_t height);
std::string tiff_header(std::uint32_t width, std::uint32_t height);
std::string jpeg_header(std::uint16_t width, std::uint16_t height);
// Lossless WebP; the sides are 1 to 16384.
std::string webp_header(std::uint32_t width, std::uint32_t height);

// A complete, valid PNG of black 1-bit pixels: 23000x23000 compresses to
// about 64 KB and decodes to gigabytes.
std::string png_bomb(std::uint32_t width, std::uint32_t height);

// Formats the clipboard never needs, whose decoding costs far more than
// their pixel count says: a Mac icon file around a PNG, and an SVG of
// side x side pixels with a wide blur.
std::string icns_holding(const std::string& png);
std::string svg_blur(std::uint32_t side, std::uint32_t blur);

}  // namespace korvala::testing
