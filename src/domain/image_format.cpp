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

}  // namespace korvala::image_format
