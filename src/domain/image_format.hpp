#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace korvala::image_format {

// The raster formats the clipboard and the web interface carry. Nothing
// else is ever handed to an image decoder.
enum class Format { Png, Jpeg, Gif, Bmp, Tiff, Webp };

// The format the leading bytes announce; none for anything else.
std::optional<Format> of_bytes(std::string_view bytes);
// The format of a MIME type such as "image/png"; none for anything else.
std::optional<Format> of_mime(std::string_view mime);
// The format's MIME type ("image/png", ...).
std::string_view mime_type(Format format);
// The image decoder's name for the format ("png", "jpeg", ...).
const char* decoder_name(Format format);

// Where a JPEG file's scans start (the offset of each start-of-scan marker),
// found by walking its segments and stepping over each scan's coded data;
// stray bytes between segments are stepped over to the next marker, as the
// decoder does. The walk ends at the end of the image, at the end of the
// bytes, or once `limit` + 1 scans are found.
std::vector<std::size_t> jpeg_scan_offsets(std::string_view bytes, std::size_t limit);

}  // namespace korvala::image_format
