#pragma once

#include <optional>
#include <string_view>

namespace korvala::image_format {

// The raster formats the clipboard and the web interface carry. Nothing
// else is ever handed to an image decoder.
enum class Format { Png, Jpeg, Gif, Bmp, Tiff, Webp };

// The format the leading bytes announce; none for anything else.
std::optional<Format> of_bytes(std::string_view bytes);
// The format of a MIME type such as "image/png"; none for anything else.
std::optional<Format> of_mime(std::string_view mime);
// The image decoder's name for the format ("png", "jpeg", ...).
const char* decoder_name(Format format);

}  // namespace korvala::image_format
