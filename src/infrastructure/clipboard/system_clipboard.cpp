#include "infrastructure/clipboard/system_clipboard.hpp"

namespace korvala::clipboard {

Result<std::string> SystemClipboard::read_text() { return clipboard::read_text(*devices_.board); }

Result<void> SystemClipboard::write_text(const std::string& text) {
    clipboard::write_text(*devices_.board, text);
    return {};
}

Result<std::optional<std::string>> SystemClipboard::read_image() { return read_image_png(*devices_.board); }

void SystemClipboard::paste_text(const std::string& text, bool copy_to_clipboard, std::uint32_t auto_clear_seconds) {
    clipboard::paste_text(devices_, text, copy_to_clipboard, auto_clear_seconds);
}

void SystemClipboard::write_image(const std::string& image_file) {
    clipboard::write_image(*devices_.board, image_file);
}

}  // namespace korvala::clipboard
