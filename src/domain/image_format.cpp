#include "domain/image_format.hpp"

#include <array>
#include <utility>

namespace korvala::image_format {
namespace {

using namespace std::string_view_literals;

constexpr std::array<std::pair<std::string_view, Format>, 6> kMimeTypes{{
    {"image/png"sv, Format::Png},
    {"image/jpeg"sv, Format::Jpeg},
    {"image/gif"sv, Format::Gif},
    {"image/bmp"sv, Format::Bmp},
    {"image/tiff"sv, Format::Tiff},
    {"image/webp"sv, Format::Webp},
}};

}  // namespace

std::optional<Format> of_bytes(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return Format::Png;
    if (bytes.starts_with("\xff\xd8\xff"sv)) return Format::Jpeg;
    if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return Format::Gif;
    if (bytes.starts_with("BM"sv)) return Format::Bmp;
    if (bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv)) return Format::Tiff;
    if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return Format::Webp;
    return std::nullopt;
}

std::optional<Format> of_mime(std::string_view mime) {
    for (const auto& [name, format] : kMimeTypes)
        if (name == mime) return format;
    return std::nullopt;
}

std::string_view mime_type(Format format) {
    for (const auto& [name, known] : kMimeTypes)
        if (known == format) return name;
    return "image/png";
}

const char* decoder_name(Format format) {
    switch (format) {
    case Format::Png: return "png";
    case Format::Jpeg: return "jpeg";
    case Format::Gif: return "gif";
    case Format::Bmp: return "bmp";
    case Format::Tiff: return "tiff";
    case Format::Webp: return "webp";
    }
    return "png";
}

std::vector<std::size_t> jpeg_scan_offsets(std::string_view bytes, std::size_t limit) {
    std::vector<std::size_t> scans;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    std::size_t at = 2;  // past the start-of-image marker
    while (at + 1 < bytes.size() && scans.size() <= limit) {
        // The decoder skips stray bytes between segments, and a stuffed zero,
        // up to the next marker (with a warning), and decodes on: so does the walk.
        if (byte(at) != 0xFF) {
            ++at;
            continue;
        }
        while (at < bytes.size() && byte(at) == 0xFF) ++at;  // fill bytes
        if (at >= bytes.size()) break;
        const std::size_t marker_at = at - 1;
        const unsigned char marker = byte(at++);
        if (marker == 0x00) continue;
        if (marker == 0xD9) break;  // end of image
        // No length: restart markers and the start of the image, and the
        // reserved markers, past which a decoder inside a scan with restarts
        // looks for the next marker instead of skipping a length.
        if (marker < 0xC0 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        if (at + 2 > bytes.size()) break;
        const std::size_t length = (std::size_t{byte(at)} << 8) | byte(at + 1);
        // A length too small to hold itself skips no more than itself.
        at += length < 2 ? 2 : length;
        if (marker != 0xDA) continue;
        scans.push_back(marker_at);
        // The coded data runs to the next marker other than a stuffed zero
        // or a restart marker.
        while (at + 1 < bytes.size()) {
            if (byte(at) == 0xFF) {
                const unsigned char next = byte(at + 1);
                if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
                at += next == 0xFF ? 1 : 2;
            } else {
                ++at;
            }
        }
    }
    return scans;
}

}  // namespace korvala::image_format
