#pragma once

#include <optional>
#include <string>

#include "domain/result.hpp"

namespace korvala::domain {

// The clipboard as the pipeline sees it.
class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;

    virtual Result<std::string> read_text() = 0;
    virtual Result<void> write_text(const std::string& text) = 0;
    // The bytes of a PNG file, or none when the clipboard holds no image.
    virtual Result<std::optional<std::string>> read_image() = 0;
};

}  // namespace korvala::domain
