#include "application/pipeline.hpp"
#include "infrastructure/clipboard/image_codec.hpp"

namespace korvala::application::pipeline {

std::optional<std::string> prepare_image(std::string image_file, std::stop_token stop) {
    // Decoded at the size sent where the format allows: a large image at
    // full size costs hundreds of megabytes.
    auto fitted = clipboard::decode_image_within(std::move(image_file), {kMaxImageSide, kMaxImageSide}, stop);
    if (!fitted) return std::nullopt;
    auto png = clipboard::encode_png(*fitted, std::move(stop));
    if (!png) return std::nullopt;
    return clipboard::base64(*png);
}

}  // namespace korvala::application::pipeline
