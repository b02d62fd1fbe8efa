#include "application/pipeline.hpp"
#include "infrastructure/clipboard/image_codec.hpp"

namespace korvala::application::pipeline {

std::optional<std::string> prepare_image(const std::string& image_file) {
    auto decoded = clipboard::decode_image(image_file);
    if (!decoded) return std::nullopt;
    auto fitted = clipboard::thumbnail(*decoded, kMaxImageSide, kMaxImageSide);
    if (!fitted) return std::nullopt;
    auto png = clipboard::encode_png(*fitted);
    if (!png) return std::nullopt;
    return clipboard::base64(*png);
}

}  // namespace korvala::application::pipeline
