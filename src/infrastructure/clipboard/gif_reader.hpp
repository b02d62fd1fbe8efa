#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "infrastructure/clipboard/image_codec.hpp"

// GIF's first image, read without holding the whole screen in memory: a
// few dozen bytes can claim an 8192x8192 screen, which the general loader
// holds at full size (a quarter gigabyte) whatever size is asked for.
namespace korvala::clipboard::gif {

struct ScreenSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The logical screen's size from the header; none for bytes too short.
std::optional<ScreenSize> screen_size(std::string_view bytes);

// The first image composed on a transparent screen, as the general loader
// shows a GIF, taken at `width` x `height` pixels (each the screen's side or
// less; a smaller size samples the nearest pixels). The screen and the
// image must each be within kMaxImagePixels. A stop request ends it early.
Result<ClipboardImage> read_first_image(std::string_view bytes, std::uint32_t width, std::uint32_t height,
                                        std::stop_token stop = {});

}  // namespace korvala::clipboard::gif
