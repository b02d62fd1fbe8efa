/*
 * Decodes the first image of a GIF straight into RGBA at a requested size, sampling the nearest
 * screen pixels, so pixel memory follows the output size rather than the logical screen.
 * read_first_image checks the header's sizes and reads the global colour table. It then skips
 * extension blocks while keeping the graphic control's transparent index, reads the image
 * descriptor and runs LZW over its sub-blocks through CodeReader. Each index is placed through
 * sample_map's column and row maps after de-interlacing. Pixels never written stay zero, that is,
 * transparent black.
 */
#include "infrastructure/clipboard/gif_reader.hpp"

#include <array>
#include <vector>

namespace korvala::clipboard::gif {
namespace {

// LZW codes in GIF are at most 12 bits wide, so the table never exceeds 4096 entries.
constexpr std::size_t kMaxCodes = 4096;
// How often the decoding looks at the stop request, in codes.
constexpr std::uint32_t kCodesBetweenStopChecks = 4096;

// A cursor over the data. u8, u16 and skip do no bounds checks, so each read is preceded by has().
// u16 is little-endian: bytes 0x40 0x01 give 320.
class Bytes {
public:
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
    bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    std::uint8_t u8() { return static_cast<std::uint8_t>(bytes_[at_++]); }
    std::uint16_t u16() {
        std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    void skip(std::size_t n) { at_ += n; }
    std::size_t at() const { return at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Skips a run of data sub-blocks up to its terminator; false when cut short.
bool skip_sub_blocks(Bytes& in) {
    for (;;) {
        if (!in.has(1)) return false;
        std::uint8_t size = in.u8();
        if (size == 0) return true;
        if (!in.has(size)) return false;
        in.skip(size);
    }
}

bool read_colour_table(Bytes& in, std::uint8_t flags, std::array<std::uint8_t, 256 * 3>& table) {
    // The low three flag bits give the entry count: 0 gives 2 entries, 7 gives 256, so at most 768
    // bytes, which fit the array.
    const std::size_t entries = std::size_t{2} << (flags & 0x07);
    if (!in.has(entries * 3)) return false;
    table.fill(0);  // indexes past the table read as black
    for (std::size_t i = 0; i < entries * 3; ++i) table[i] = in.u8();
    return true;
}

// The frame's LZW codes, read across its data sub-blocks, low bits first.
class CodeReader {
public:
    explicit CodeReader(Bytes& in) : in_(in) {}
    // -1 once the data ends.
    int next(int size) {
        // Whole bytes are shifted in above the bits already held until size bits are there. With
        // size at most 12 and fewer than 12 bits held, at most 19 bits are ever held. A
        // zero-length block or missing data ends the stream for good.
        while (bits_ < size) {
            if (left_in_block_ == 0) {
                if (ended_ || !in_.has(1)) return end();
                left_in_block_ = in_.u8();
                if (left_in_block_ == 0) return end();
                if (!in_.has(left_in_block_)) return end();
            }
            buffer_ |= static_cast<std::uint32_t>(in_.u8()) << bits_;
            bits_ += 8;
            --left_in_block_;
        }
        // The low size bits are the code: with size 3 and buffer 0b10110 the code is 6, and 0b10
        // is kept.
        int code = static_cast<int>(buffer_ & ((1u << size) - 1));
        buffer_ >>= size;
        bits_ -= size;
        return code;
    }

private:
    int end() {
        ended_ = true;
        return -1;
    }
    Bytes& in_;
    std::uint32_t buffer_ = 0;
    int bits_ = 0;
    std::size_t left_in_block_ = 0;
    bool ended_ = false;
};

// Where the frame's pixels land in the output: each output column and row
// takes the nearest screen column and row; -1 for those no output takes.
std::vector<std::int32_t> sample_map(std::uint32_t screen_side, std::uint32_t out_side) {
    // Each output index takes the screen index at the centre of its share, floor((2o+1)S/(2O)).
    // For S=10 and O=4 the sources are 1, 3, 6 and 8, and every other entry stays -1. With O at
    // most S, each output gets a distinct source below S.
    std::vector<std::int32_t> map(screen_side, -1);
    for (std::uint32_t o = 0; o < out_side; ++o) {
        auto source =
            static_cast<std::uint32_t>((2 * static_cast<std::uint64_t>(o) + 1) * screen_side / (2 * out_side));
        map[source] = static_cast<std::int32_t>(o);
    }
    return map;
}

// Interlaced frames store rows 0, 8, 16...; 4, 12...; 2, 6...; 1, 3...
std::uint32_t interlaced_row(std::uint32_t stored, std::uint32_t height) {
    // For height 10: rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9. Stored row 3 is
    // the first of the third pass and maps to row 2.
    const std::uint32_t pass1 = (height + 7) / 8;
    const std::uint32_t pass2 = (height + 3) / 8;
    const std::uint32_t pass3 = (height + 1) / 4;
    if (stored < pass1) return stored * 8;
    stored -= pass1;
    if (stored < pass2) return stored * 8 + 4;
    stored -= pass2;
    if (stored < pass3) return stored * 4 + 2;
    stored -= pass3;
    return stored * 2 + 1;
}

std::string too_large(std::uint32_t width, std::uint32_t height) {
    return "image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is larger than " +
           std::to_string(kMaxImagePixels / (1024 * 1024)) + " megapixels";
}

}  // namespace

std::optional<ScreenSize> screen_size(std::string_view bytes) {
    // Bytes 6 to 9 hold the screen's width and then its height, after the six-byte signature.
    if (bytes.size() < 10) return std::nullopt;
    Bytes in(bytes);
    in.skip(6);
    ScreenSize size;
    size.width = in.u16();
    size.height = in.u16();
    return size;
}

Result<ClipboardImage> read_first_image(std::string_view bytes, std::uint32_t width, std::uint32_t height,
                                        std::stop_token stop) {
    auto screen = screen_size(bytes);
    if (!screen || bytes.size() < 13) return fail("truncated image data");
    if (screen->width == 0 || screen->height == 0) return fail("GIF image has zero size");
    if (static_cast<std::uint64_t>(screen->width) * screen->height > kMaxImagePixels)
        return fail(too_large(screen->width, screen->height));
    // Keeping the requested size within the screen is what sample_map needs.
    if (width == 0 || height == 0 || width > screen->width || height > screen->height)
        return fail("image size out of range");

    Bytes in(bytes);
    in.skip(10);
    const std::uint8_t screen_flags = in.u8();
    in.skip(2);  // background colour, aspect
    std::array<std::uint8_t, 256 * 3> global{};
    const bool has_global = screen_flags & 0x80;
    if (has_global && !read_colour_table(in, screen_flags, global)) return fail("truncated image data");

    int transparent = -1;
    // 0x2C starts the image descriptor and 0x21 an extension; anything else, the trailer included,
    // means there is no image.
    for (;;) {
        if (stop.stop_requested()) return fail("image decoding was interrupted");
        if (!in.has(1)) return fail("GIF file was missing some data (perhaps it was truncated somehow?)");
        const std::uint8_t introducer = in.u8();
        if (introducer == 0x2C) break;
        if (introducer != 0x21) return fail("GIF file has no image");
        if (!in.has(1)) return fail("truncated image data");
        const std::uint8_t label = in.u8();
        // Graphic control: transparency of the image that follows.
        if (label == 0xF9 && in.has(1)) {
            const std::uint8_t size = in.u8();
            if (!in.has(size)) return fail("truncated image data");
            if (size >= 4) {
                const std::uint8_t flags = in.u8();
                in.skip(2);
                const std::uint8_t index = in.u8();
                transparent = (flags & 0x01) ? index : -1;
                in.skip(size - 4u);
            } else {
                in.skip(size);
            }
        }
        if (!skip_sub_blocks(in)) return fail("truncated image data");
    }

    if (!in.has(9)) return fail("truncated image data");
    const std::uint32_t left = in.u16();
    const std::uint32_t top = in.u16();
    const std::uint32_t frame_width = in.u16();
    const std::uint32_t frame_height = in.u16();
    const std::uint8_t frame_flags = in.u8();
    // The frame is checked on its own: it may be larger than the screen or lie partly off it, and
    // place drops the pixels outside.
    if (static_cast<std::uint64_t>(frame_width) * frame_height > kMaxImagePixels)
        return fail(too_large(frame_width, frame_height));
    std::array<std::uint8_t, 256 * 3> local{};
    const bool has_local = frame_flags & 0x80;
    if (has_local && !read_colour_table(in, frame_flags, local)) return fail("truncated image data");
    if (!has_local && !has_global)
        return fail("GIF image has no global colormap, and a frame inside it has no local colormap.");
    const auto& colours = has_local ? local : global;
    const bool interlaced = frame_flags & 0x40;
    if (!in.has(1)) return fail("truncated image data");
    const int min_code_size = in.u8();
    if (min_code_size < 2 || min_code_size > 8) return fail("GIF image is corrupt (incorrect LZW compression)");

    ClipboardImage image;
    image.width = width;
    image.height = height;
    // Zeroed, so pixels the frame does not cover, transparent ones, and those after an early end
    // are transparent black.
    image.pixels.assign(static_cast<std::size_t>(width) * height * 4, '\0');
    const auto columns = sample_map(screen->width, width);
    const auto rows = sample_map(screen->height, height);

    // The pixel the next index goes to, in the frame's stored order.
    std::uint32_t x = 0;
    std::uint32_t stored_row = 0;
    // The output row for the current stored row, or -1 when that screen row is not sampled or lies
    // below the screen.
    std::int32_t out_row = -1;
    auto start_row = [&] {
        const std::uint32_t row = (interlaced ? interlaced_row(stored_row, frame_height) : stored_row) + top;
        out_row = row < screen->height ? rows[row] : -1;
    };
    const std::uint64_t frame_pixels = static_cast<std::uint64_t>(frame_width) * frame_height;
    std::uint64_t placed = 0;
    if (frame_pixels > 0) start_row();
    auto place = [&](std::uint8_t index) {
        // With no transparency, transparent is -1, which no uint8 index equals.
        if (out_row >= 0 && index != transparent) {
            const std::uint32_t column = x + left;
            if (column < screen->width && columns[column] >= 0) {
                char* pixel =
                    image.pixels.data() +
                    (static_cast<std::size_t>(out_row) * width + static_cast<std::size_t>(columns[column])) * 4;
                pixel[0] = static_cast<char>(colours[index * 3u]);
                pixel[1] = static_cast<char>(colours[index * 3u + 1]);
                pixel[2] = static_cast<char>(colours[index * 3u + 2]);
                pixel[3] = static_cast<char>(0xFF);
            }
        }
        // Every index counts, placed or not, so x and the row stay in step with the stored order.
        ++placed;
        if (++x == frame_width) {
            x = 0;
            ++stored_row;
            if (stored_row < frame_height) start_row();
        }
    };

    // LZW: each code stands for a string of indexes, kept as a prefix code
    // plus a last index.
    std::vector<std::uint16_t> prefix(kMaxCodes);
    std::vector<std::uint8_t> suffix(kMaxCodes);
    std::vector<std::uint8_t> first(kMaxCodes);
    std::vector<std::uint8_t> string(kMaxCodes);
    // For min_code_size 8: clear is 256, end of data 257, the first new code 258, and codes start
    // 9 bits wide.
    const int clear = 1 << min_code_size;
    const int end_of_data = clear + 1;
    for (int code = 0; code < clear; ++code) {
        suffix[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(code);
        first[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(code);
    }
    int code_size = min_code_size + 1;
    int next = clear + 2;
    int previous = -1;
    CodeReader codes(in);
    std::uint32_t until_stop_check = kCodesBetweenStopChecks;
    while (placed < frame_pixels) {
        if (--until_stop_check == 0) {
            if (stop.stop_requested()) return fail("image decoding was interrupted");
            until_stop_check = kCodesBetweenStopChecks;
        }
        const int code = codes.next(code_size);
        // Running out of data or reading the end code ends decoding without failing; whatever was
        // placed is returned.
        if (code < 0 || code == end_of_data) break;
        if (code == clear) {
            code_size = min_code_size + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        // The first code after a clear must be a plain index, and it adds no table entry.
        if (previous < 0) {
            if (code >= clear) break;  // corrupt: the rest stays transparent
            place(static_cast<std::uint8_t>(code));
            previous = code;
            continue;
        }
        // Only codes already in the table, or the one about to be added, are valid.
        if (code > next) break;
        // The string for the code, written backwards; a code not yet in the
        // table is the previous string plus its own first index.
        std::size_t length = 0;
        int walk = code;
        if (code == next) {
            string[length++] = first[static_cast<std::size_t>(previous)];
            walk = previous;
        }
        while (walk >= clear) {
            string[length++] = suffix[static_cast<std::size_t>(walk)];
            walk = prefix[static_cast<std::size_t>(walk)];
        }
        // The root index ends the backwards string, so string[length - 1] is the string's first
        // index.
        string[length++] = static_cast<std::uint8_t>(walk);
        for (std::size_t i = length; i > 0 && placed < frame_pixels; --i) place(string[i - 1]);
        // A full table takes no more entries until a clear, and the code size stays at 12.
        if (next < static_cast<int>(kMaxCodes)) {
            prefix[static_cast<std::size_t>(next)] = static_cast<std::uint16_t>(previous);
            suffix[static_cast<std::size_t>(next)] = string[length - 1];
            first[static_cast<std::size_t>(next)] = first[static_cast<std::size_t>(previous)];
            ++next;
            // Codes widen once next reaches the current width's limit: 9-bit codes become 10-bit
            // when next hits 512.
            if (next == (1 << code_size) && code_size < 12) ++code_size;
        }
        previous = code;
    }
    return image;
}

}  // namespace korvala::clipboard::gif
