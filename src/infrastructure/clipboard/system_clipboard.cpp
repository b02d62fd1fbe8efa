/*
 * Presents the system clipboard held in devices_ as the clipboard port, each call handing off to
 * the free clipboard functions or to the board itself. A failed image read is logged and comes
 * back as an empty optional, never as an error.
 */
#include "infrastructure/clipboard/system_clipboard.hpp"

#include <spdlog/spdlog.h>

namespace korvala::clipboard {

Result<std::string> SystemClipboard::read_text() { return clipboard::read_text(*devices_.board); }

Result<void> SystemClipboard::write_text(const std::string& text) {
    clipboard::write_text(*devices_.board, text);
    return {};
}

Result<std::optional<std::string>> SystemClipboard::read_image() {
    // The read is given the board's closing token, the same one stopping() hands out.
    auto file = devices_.board->read_image(devices_.board->closing());
    if (!file) {
        spdlog::error("Failed to open clipboard for read_image: {}", file.error().message);
        return std::optional<std::string>();
    }
    return std::move(*file);
}

std::stop_token SystemClipboard::stopping() const { return devices_.board->closing(); }

void SystemClipboard::paste_text(const std::string& text, bool copy_to_clipboard, std::uint32_t auto_clear_seconds) {
    clipboard::paste_text(devices_, text, copy_to_clipboard, auto_clear_seconds);
}

void SystemClipboard::write_image(const std::string& image_file) {
    clipboard::write_image(*devices_.board, image_file);
}

}  // namespace korvala::clipboard
