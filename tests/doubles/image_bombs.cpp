#include "doubles/image_bombs.hpp"

#include <gio/gio.h>

#include <array>
#include <stdexcept>

namespace korvala::testing {
namespace {

void put_be32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}
void put_be16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}
void put_le32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}
void put_le16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// The PNG chunk checksum (the CRC-32 of zlib and PNG).
std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void png_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put_be32(out, crc32(body));
}

std::string png_start(std::uint32_t width, std::uint32_t height, char bit_depth, char colour_type) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr += {bit_depth, colour_type, 0, 0, 0};
    png_chunk(png, "IHDR", ihdr);
    return png;
}

// `size` zero bytes as one zlib stream, compressed a piece at a time.
std::string deflated_zeros(std::size_t size) {
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    std::size_t left = size;
    for (;;) {
        const std::size_t piece = std::min(left, zeros.size());
        const auto flags = piece == left ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS;
        gsize read = 0, written = 0;
        GError* error = nullptr;
        auto result = g_converter_convert(G_CONVERTER(compressor), zeros.data(), piece, buffer, sizeof buffer, flags,
                                          &read, &written, &error);
        if (result == G_CONVERTER_ERROR) {
            std::string message = error->message;
            g_error_free(error);
            g_object_unref(compressor);
            throw std::runtime_error("deflate: " + message);
        }
        out.append(buffer, written);
        left -= read;
        if (result == G_CONVERTER_FINISHED) break;
    }
    g_object_unref(compressor);
    return out;
}

}  // namespace

std::string png_header(std::uint32_t width, std::uint32_t height) {
    auto png = png_start(width, height, 8, 2);
    png_chunk(png, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    png_chunk(png, "IEND", "");
    return png;
}

std::string png_bomb(std::uint32_t width, std::uint32_t height) {
    auto png = png_start(width, height, 1, 0);
    // Each row: filter byte 0, then width bits of 0 (black).
    const std::size_t row = 1 + (static_cast<std::size_t>(width) + 7) / 8;
    const std::string data = deflated_zeros(row * height);
    for (std::size_t at = 0; at < data.size(); at += 1 << 15)
        png_chunk(png, "IDAT", std::string_view(data).substr(at, 1 << 15));
    png_chunk(png, "IEND", "");
    return png;
}

std::string gif_header(std::uint16_t width, std::uint16_t height) {
    std::string gif = "GIF89a";
    put_le16(gif, width);
    put_le16(gif, height);
    gif += {0, 0, 0};  // no colour table, background, aspect
    gif += ',';
    put_le16(gif, 0);
    put_le16(gif, 0);
    put_le16(gif, width);
    put_le16(gif, height);
    gif += {0, 2, 2, 0x4C, 0x01, 0, ';'};  // minimum code size 2, one tiny data block, end
    return gif;
}

std::string bmp_header(std::int32_t width, std::int32_t height) {
    std::string bmp = "BM";
    put_le32(bmp, 54 + 16);
    put_le32(bmp, 0);
    put_le32(bmp, 54);
    put_le32(bmp, 40);
    put_le32(bmp, static_cast<std::uint32_t>(width));
    put_le32(bmp, static_cast<std::uint32_t>(height));
    put_le16(bmp, 1);   // planes
    put_le16(bmp, 24);  // bits per pixel
    for (int i = 0; i < 6; ++i) put_le32(bmp, 0);
    bmp += std::string(16, '\0');
    return bmp;
}

std::string tiff_header(std::uint32_t width, std::uint32_t height) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const Entry entries[] = {
        {256, 4, width},               // ImageWidth
        {257, 4, height},              // ImageLength
        {258, 3, 8},                   // BitsPerSample
        {259, 3, 1},                   // no compression
        {262, 3, 1},                   // black is zero
        {273, 4, 8 + 2 + 9 * 12 + 4},  // StripOffsets: just after the directory
        {277, 3, 1},                   // SamplesPerPixel
        {278, 4, height},              // RowsPerStrip
        {279, 4, 16},                  // StripByteCounts
    };
    std::string tiff = "II*";
    tiff += '\0';
    put_le32(tiff, 8);
    put_le16(tiff, static_cast<std::uint16_t>(std::size(entries)));
    for (const auto& e : entries) {
        put_le16(tiff, e.tag);
        put_le16(tiff, e.type);
        put_le32(tiff, 1);
        if (e.type == 3) {
            put_le16(tiff, static_cast<std::uint16_t>(e.value));
            put_le16(tiff, 0);
        } else {
            put_le32(tiff, e.value);
        }
    }
    put_le32(tiff, 0);  // no further directory
    tiff += std::string(16, '\0');
    return tiff;
}

std::string jpeg_header(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = "\xFF\xD8";
    jpeg += "\xFF\xDB";  // one quantisation table, all ones
    put_be16(jpeg, 67);
    jpeg += '\0';
    jpeg += std::string(64, '\x01');
    jpeg += "\xFF\xC0";  // baseline frame, one component
    put_be16(jpeg, 11);
    jpeg += '\x08';
    put_be16(jpeg, height);
    put_be16(jpeg, width);
    jpeg += {1, 1, 0x11, 0};
    jpeg += "\xFF\xDA";  // scan
    put_be16(jpeg, 8);
    jpeg += {1, 1, 0, 0, 63, 0};
    jpeg += std::string(16, '\0');
    jpeg += "\xFF\xD9";
    return jpeg;
}

std::string webp_header(std::uint32_t width, std::uint32_t height) {
    std::string vp8l = "\x2F";
    put_le32(vp8l, (width - 1) | ((height - 1) << 14));
    vp8l += std::string(11, '\0');
    std::string webp = "RIFF";
    put_le32(webp, static_cast<std::uint32_t>(4 + 8 + vp8l.size()));
    webp += "WEBPVP8L";
    put_le32(webp, static_cast<std::uint32_t>(vp8l.size()));
    webp += vp8l;
    return webp;
}

std::string icns_holding(const std::string& png) {
    std::string icns = "icns";
    put_be32(icns, static_cast<std::uint32_t>(8 + 8 + png.size()));
    icns += "ic10";  // the 1024x1024@2x slot, which holds a PNG
    put_be32(icns, static_cast<std::uint32_t>(8 + png.size()));
    icns += png;
    return icns;
}

std::string svg_blur(std::uint32_t side, std::uint32_t blur) {
    const std::string n = std::to_string(side);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n + "\" height=\"" + n +
           "\"><filter id=\"b\"><feGaussianBlur stdDeviation=\"" + std::to_string(blur) +
           "\"/></filter><rect width=\"" + n + "\" height=\"" + n + "\" fill=\"red\" filter=\"url(#b)\"/></svg>";
}

}  // namespace korvala::testing
