#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// A 62-byte GIF whose screen is 8192x8192 (inside the pixel limit): its one
// image covers the screen, with data for its first 36 pixels.
std::string gif_large_screen();

// A progressive greyscale JPEG of `scans` + 1 scans: one of the DC values,
// then the same AC scan again and again (each runs one end-of-band over
// every block, and each costs a decoder a pass over every pixel). Sides
// are multiples of 8 up to 8192; 8192x8192 with 3000 scans is about 500 KB.
std::string jpeg_repeated_scans(std::uint16_t width, std::uint16_t height, int scans);

// A GIF of one image, coded plainly (no compression) or as a real LZW
// encoder would (`compress`), for comparing readers.
struct GifSpec {
    std::uint16_t screen_width = 0, screen_height = 0;
    std::vector<std::uint8_t> global_colours;  // RGB triples; none for no table
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> local_colours;
    bool interlaced = false;
    std::optional<std::uint8_t> transparent;
    std::uint8_t min_code_size = 2;
    std::vector<std::uint8_t> indexes;  // in stored order, width x height
    bool compress = false;
    // Cut the image data after this many bytes (before the block ends).
    std::optional<std::size_t> cut_data_at;
};
std::string gif_of(const GifSpec& spec);

}  // namespace korvala::testing
