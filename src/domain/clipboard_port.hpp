#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "domain/result.hpp"

namespace korvala::domain {

// The clipboard as the pipeline sees it.
class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;

    virtual Result<std::string> read_text() = 0;
    virtual Result<void> write_text(const std::string& text) = 0;
    // The clipboard's image file as offered (PNG, JPEG, GIF, BMP, TIFF or
    // WebP, by its leading bytes; not yet decoded), or none when the
    // clipboard holds no image.
    virtual Result<std::optional<std::string>> read_image() = 0;
    // Requested once the program is stopping: work on what was read (an
    // image's decoding) gives up then.
    virtual std::stop_token stopping() const { return {}; }
};

}  // namespace korvala::domain
