/*
 * Builds in-memory image files for decoder tests in two kinds. The first kind is header-only files
 * that declare given dimensions over little or no pixel data. The second is small files that
 * expand into large images: a PNG of deflated zeros, GIFs assembled from a GifSpec, and a
 * progressive JPEG that repeats its scans. Byte writers for both byte orders, a CRC-32 and GIO's
 * zlib compressor feed the PNG builders. GIF data goes through an LZW coder and a bit writer that
 * fills each byte from its low bit, while JPEG scan data goes through a writer that fills from the
 * high bit and stuffs a zero after 0xFF.
 */
#include "doubles/image_bombs.hpp"

#include <gio/gio.h>

#include <array>
#include <map>
#include <stdexcept>

namespace korvala::testing {
namespace {

// Writes the most significant byte first, as PNG, JPEG and ICNS lengths are stored.
void put_be32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}
void put_be16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}
// Writes the least significant byte first, as GIF, BMP, TIFF ("II") and WebP fields are stored.
void put_le32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}
void put_le16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// The PNG chunk checksum (the CRC-32 of zlib and PNG).
std::uint32_t crc32(std::string_view bytes) {
    // The 256-entry table is built once, on the first call.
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

// The checksum covers the chunk type and data but not the length, hence the separate body string.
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
    // The last three IHDR bytes are the compression, filter and interlace methods, all 0.
    ihdr += {bit_depth, colour_type, 0, 0, 0};
    png_chunk(png, "IHDR", ihdr);
    return png;
}

// `size` zero bytes as one zlib stream, compressed a piece at a time.
std::string deflated_zeros(std::size_t size) {
    // Level 9 gives the highest ratio, so a long run of zeros shrinks to a small stream.
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
    // One 1 MiB block of zeros is offered again and again rather than allocating `size` bytes.
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    std::size_t left = size;
    for (;;) {
        const std::size_t piece = std::min(left, zeros.size());
        // INPUT_AT_END is passed once the rest fits in one piece; after that the loop keeps
        // calling with empty input until FINISHED, draining the output through the 64 KiB buffer.
        // A size of 0 yields a stream of no data.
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
        // The converter may take less than offered when the output buffer fills, so left drops
        // only by what it read, and the rest is offered again.
        left -= read;
        if (result == G_CONVERTER_FINISHED) break;
    }
    g_object_unref(compressor);
    return out;
}

}  // namespace

// An 8-bit RGB header of the given size followed by one fixed nine-byte IDAT, so the declared
// dimensions far exceed the pixel data.
std::string png_header(std::uint32_t width, std::uint32_t height) {
    auto png = png_start(width, height, 8, 2);
    png_chunk(png, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    png_chunk(png, "IEND", "");
    return png;
}

std::string png_bomb(std::uint32_t width, std::uint32_t height) {
    // 1-bit greyscale keeps rows short. Example: width 8000 gives rows of 1 + 1000 bytes, so 8000
    // rows are 8,008,000 zero bytes before compression.
    auto png = png_start(width, height, 1, 0);
    // Each row: filter byte 0, then width bits of 0 (black).
    const std::size_t row = 1 + (static_cast<std::size_t>(width) + 7) / 8;
    const std::string data = deflated_zeros(row * height);
    // The stream is split over IDAT chunks of at most 32 KiB, which a decoder joins back into one
    // stream.
    for (std::size_t at = 0; at < data.size(); at += 1 << 15)
        png_chunk(png, "IDAT", std::string_view(data).substr(at, 1 << 15));
    png_chunk(png, "IEND", "");
    return png;
}

// Declares a screen and an image of the given size but carries only a few bytes of LZW data.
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
    // The file size is 70: 54 bytes of headers (14 file and 40 info) and 16 bytes of pixels,
    // whatever size is declared.
    put_le32(bmp, 54 + 16);
    put_le32(bmp, 0);
    put_le32(bmp, 54);
    put_le32(bmp, 40);
    put_le32(bmp, static_cast<std::uint32_t>(width));
    put_le32(bmp, static_cast<std::uint32_t>(height));
    put_le16(bmp, 1);   // planes
    put_le16(bmp, 24);  // bits per pixel
    // Compression, image size, both resolutions and both colour counts, all zero.
    for (int i = 0; i < 6; ++i) put_le32(bmp, 0);
    bmp += std::string(16, '\0');
    return bmp;
}

// A little-endian TIFF with one directory of nine 12-byte entries at offset 8, so its 16-byte
// strip lands at 8 + 2 + 108 + 4 = 122.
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
        // A type 3 (SHORT) value sits at the start of the four-byte value field, padded with a
        // zero short; a type 4 (LONG) value fills the field.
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
    // Segment lengths count their own two bytes: 67 = 2 + 1 table byte + 64 entries.
    put_be16(jpeg, 67);
    jpeg += '\0';
    jpeg += std::string(64, '\x01');
    jpeg += "\xFF\xC0";  // baseline frame, one component
    // 11 = 2 + precision 1 + height 2 + width 2 + component count 1 + 3 bytes for the component.
    put_be16(jpeg, 11);
    jpeg += '\x08';
    put_be16(jpeg, height);
    put_be16(jpeg, width);
    jpeg += {1, 1, 0x11, 0};
    jpeg += "\xFF\xDA";  // scan
    // 8 = 2 + component count 1 + 2 bytes for the component + 3 spectral and approximation bytes.
    put_be16(jpeg, 8);
    jpeg += {1, 1, 0, 0, 63, 0};
    jpeg += std::string(16, '\0');
    jpeg += "\xFF\xD9";
    return jpeg;
}

std::string webp_header(std::uint32_t width, std::uint32_t height) {
    std::string vp8l = "\x2F";
    // Each dimension minus one takes 14 bits, width in the low bits. Example: 100 x 50 gives 99 |
    // 49 << 14 = 802915.
    put_le32(vp8l, (width - 1) | ((height - 1) << 14));
    vp8l += std::string(11, '\0');
    std::string webp = "RIFF";
    // The RIFF size counts everything after itself: 4 for "WEBP", 8 for the chunk header and then
    // the chunk data.
    put_le32(webp, static_cast<std::uint32_t>(4 + 8 + vp8l.size()));
    webp += "WEBPVP8L";
    put_le32(webp, static_cast<std::uint32_t>(vp8l.size()));
    webp += vp8l;
    return webp;
}

std::string icns_holding(const std::string& png) {
    std::string icns = "icns";
    // The outer length covers the whole file (8-byte file header, 8-byte entry header, PNG); the
    // entry length covers its own header and the PNG.
    put_be32(icns, static_cast<std::uint32_t>(8 + 8 + png.size()));
    icns += "ic10";  // the 1024x1024@2x slot, which holds a PNG
    put_be32(icns, static_cast<std::uint32_t>(8 + png.size()));
    icns += png;
    return icns;
}

std::string svg_blur(std::uint32_t side, std::uint32_t blur) {
    const std::string n = std::to_string(side);
    // A square of the given side blurred with the given standard deviation, so the cost lies in
    // rendering rather than in the size of the text.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n + "\" height=\"" + n +
           "\"><filter id=\"b\"><feGaussianBlur stdDeviation=\"" + std::to_string(blur) +
           "\"/></filter><rect width=\"" + n + "\" height=\"" + n + "\" fill=\"red\" filter=\"url(#b)\"/></svg>";
}

namespace {

// Bits written low bit first, as GIF's codes are packed.
class LowFirstBits {
public:
    // Each bit goes into the next free position of the current byte, starting at bit 0, and a full
    // byte is flushed at once.
    void put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            acc_ |= ((value >> i) & 1u) << used_;
            if (++used_ == 8) flush();
        }
    }
    std::string done() {
        // A partial final byte is flushed with its unused high bits zero.
        if (used_) flush();
        return std::move(out_);
    }

private:
    void flush() {
        out_ += static_cast<char>(acc_);
        acc_ = 0;
        used_ = 0;
    }
    std::string out_;
    std::uint32_t acc_ = 0;
    int used_ = 0;
};

// Bits written high bit first with JPEG's stuffing of a zero after 0xFF.
class JpegBits {
public:
    // Bits are shifted in most significant first.
    void put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((value >> i) & 1u);
            if (++used_ == 8) flush();
        }
    }
    std::string done() {
        // A partial final byte is padded with one bits; with 3 bits used, five ones are added.
        if (used_) put((1u << (8 - used_)) - 1, 8 - used_);
        return std::move(out_);
    }

private:
    void flush() {
        out_ += static_cast<char>(acc_);
        // The zero after 0xFF keeps the data from being read as a marker.
        if (acc_ == 0xFF) out_ += '\0';
        acc_ = 0;
        used_ = 0;
    }
    std::string out_;
    std::uint32_t acc_ = 0;
    int used_ = 0;
};

std::string lzw_codes(const std::vector<std::uint8_t>& indexes, int min_code_size, bool compress) {
    const std::uint32_t clear = 1u << min_code_size;
    LowFirstBits bits;
    // Codes start one bit wider than min_code_size, and the stream opens with a clear code.
    int size = min_code_size + 1;
    bits.put(clear, size);
    if (!compress) {
        // A clear code before the table would outgrow the code size.
        const std::size_t run = (1u << (min_code_size + 1)) - clear - 2;
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            if (i > 0 && i % run == 0) bits.put(clear, size);
            bits.put(indexes[i], size);
        }
        bits.put(clear + 1, size);
        return bits.done();
    }
    // Keys are the prefix code shifted left 8 bits, OR-ed with the next index; since indexes fit
    // in a byte, each prefix and byte pair gets its own key.
    std::map<std::uint32_t, std::uint32_t> table;
    std::uint32_t next = clear + 2;
    if (!indexes.empty()) {
        // w is the code of the longest prefix matched so far, and a single index is its own code.
        std::uint32_t w = indexes[0];
        for (std::size_t i = 1; i < indexes.size(); ++i) {
            const std::uint32_t key = (w << 8) | indexes[i];
            if (auto found = table.find(key); found != table.end()) {
                w = found->second;
                continue;
            }
            bits.put(w, size);
            // Entries stop at 4096, the 12-bit limit; after that, codes are still written at 12
            // bits but nothing is added.
            if (next < 4096) {
                table[key] = next++;
                // The reader's table is one entry behind the writer's.
                if (next == (1u << size) + 1 && size < 12) ++size;
            }
            w = indexes[i];
        }
        bits.put(w, size);
        // The reader adds one more entry on this last code; if that brings its count to the next
        // power of two, the end code must be one bit wider.
        if (next == (1u << size) && size < 12) ++size;
    }
    bits.put(clear + 1, size);
    return bits.done();
}

// Finds the smallest n for which 2 << n holds the colours: 2 colours give 0, 3 or 4 give 1, and 5
// gives 2. GIF stores this n as its table size.
std::uint8_t table_size_bits(std::size_t colours) {
    std::uint8_t bits = 0;
    while ((std::size_t{2} << bits) < colours) ++bits;
    return bits;
}

void put_table(std::string& out, std::vector<std::uint8_t> colours, std::uint8_t bits) {
    // Pads with black to the full 2 << bits entries of three bytes each.
    colours.resize((std::size_t{2} << bits) * 3, 0);
    out.append(colours.begin(), colours.end());
}

void jpeg_segment(std::string& out, unsigned char marker, const std::string& body) {
    out += '\xFF';
    out += static_cast<char>(marker);
    // The length counts its own two bytes plus the body.
    put_be16(out, static_cast<std::uint16_t>(body.size() + 2));
    out += body;
}

}  // namespace

std::string gif_of(const GifSpec& spec) {
    std::string gif = "GIF89a";
    put_le16(gif, spec.screen_width);
    put_le16(gif, spec.screen_height);
    const std::uint8_t global_bits = table_size_bits(spec.global_colours.size() / 3);
    // The table flag and size share one byte, and an empty colour list writes no table.
    gif += static_cast<char>(spec.global_colours.empty() ? 0 : 0x80 | global_bits);
    gif += {0, 0};
    if (!spec.global_colours.empty()) put_table(gif, spec.global_colours, global_bits);
    if (spec.transparent) {
        // A graphic control extension with four data bytes: flag 1 marks the given index
        // transparent, the delay is zero and a terminator follows.
        gif += {'\x21', '\xF9', 4, 1, 0, 0, static_cast<char>(*spec.transparent), 0};
    }
    gif += ',';
    put_le16(gif, spec.left);
    put_le16(gif, spec.top);
    put_le16(gif, spec.width);
    put_le16(gif, spec.height);
    const std::uint8_t local_bits = table_size_bits(spec.local_colours.size() / 3);
    // 0x40 sets the interlace flag next to the local table bits.
    gif += static_cast<char>((spec.local_colours.empty() ? 0 : 0x80 | local_bits) | (spec.interlaced ? 0x40 : 0));
    if (!spec.local_colours.empty()) put_table(gif, spec.local_colours, local_bits);
    gif += static_cast<char>(spec.min_code_size);
    std::string data = lzw_codes(spec.indexes, spec.min_code_size, spec.compress);
    // Truncating the LZW data makes the image data end early; a cut past the end is ignored.
    if (spec.cut_data_at && *spec.cut_data_at < data.size()) data.resize(*spec.cut_data_at);
    // Data goes out in sub-blocks of at most 255 bytes, each led by its length; 600 bytes give
    // blocks of 255, 255 and 90, then the zero terminator below.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        gif += static_cast<char>(n);
        gif.append(data, at, n);
    }
    gif += '\0';
    gif += ';';
    return gif;
}

std::string gif_large_screen() {
    GifSpec spec;
    // The screen and image are 8192 x 8192 (67,108,864 pixels), but only 36 indexes are coded,
    // with index 0 transparent.
    spec.screen_width = spec.screen_height = spec.width = spec.height = 8192;
    spec.global_colours = {0, 0, 0, 255, 255, 255};
    spec.transparent = 0;
    spec.min_code_size = 2;
    spec.indexes = std::vector<std::uint8_t>(36, 1);
    return gif_of(spec);
}

std::string jpeg_repeated_scans(std::uint16_t width, std::uint16_t height, int scans) {
    std::string jpeg = "\xFF\xD8";
    jpeg_segment(jpeg, 0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    std::string frame = "\x08";
    put_be16(frame, height);
    put_be16(frame, width);
    frame += {1, 1, 0x11, 0};
    // 0xC2 starts a progressive frame, so the scans below refine the same blocks one after
    // another.
    jpeg_segment(jpeg, 0xC2, frame);
    // DC table: category 0 only, code "0". AC table: the end-of-band runs
    // EOB0 to EOB14, each a 4-bit code equal to its number.
    std::string dc_table(1, '\0');
    dc_table += '\x01';
    dc_table += std::string(15, '\0');
    dc_table += '\0';
    jpeg_segment(jpeg, 0xC4, dc_table);
    std::string ac_table = "\x10";
    ac_table += std::string(3, '\0');
    ac_table += '\x0F';
    ac_table += std::string(12, '\0');
    for (int r = 0; r <= 14; ++r) ac_table += static_cast<char>(r << 4);
    jpeg_segment(jpeg, 0xC4, ac_table);

    // Only whole 8 x 8 blocks count: a 100 x 100 image gives 12 x 12 = 144 blocks.
    const std::uint32_t blocks = (width / 8u) * (height / 8u);
    JpegBits dc;
    // The DC scan sends one 0 bit per block, the code for category 0, meaning no difference.
    for (std::uint32_t b = 0; b < blocks; ++b) dc.put(0, 1);
    jpeg_segment(jpeg, 0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6));
    jpeg += dc.done();

    JpegBits ac;
    // Each run is one EOBr symbol: the 4-bit code r where 2^r <= run < 2^(r+1), then r bits of run
    // - 2^r. Example: 144 blocks give r = 7 and extra bits 16. 32767 is the most EOB14 can hold.
    for (std::uint32_t left = blocks; left > 0;) {
        const std::uint32_t run = std::min<std::uint32_t>(left, 32767);
        int r = 0;
        while ((2u << r) <= run) ++r;
        ac.put(static_cast<std::uint32_t>(r), 4);
        ac.put(run - (1u << r), r);
        left -= run;
    }
    const std::string ac_data = ac.done();
    // Every AC scan repeats the same header and the same run data, so each extra scan adds only a
    // few bytes.
    for (int i = 0; i < scans; ++i) {
        jpeg_segment(jpeg, 0xDA, std::string("\x01\x01\x00\x01\x3F\x00", 6));
        jpeg += ac_data;
    }
    jpeg += "\xFF\xD9";
    return jpeg;
}

}  // namespace korvala::testing
