#pragma once

#include "domain/clipboard_port.hpp"
#include "infrastructure/clipboard/clipboard.hpp"

namespace korvala::clipboard {

// The clipboard port over the system clipboard. None of its operations
// fails: problems are logged and read as "nothing there".
class SystemClipboard final : public domain::ClipboardPort {
public:
    explicit SystemClipboard(Devices devices) : devices_(std::move(devices)) {}

    Result<std::string> read_text() override;
    Result<void> write_text(const std::string& text) override;
    Result<std::optional<std::string>> read_image() override;
    std::stop_token stopping() const override;

    void paste_text(const std::string& text, bool copy_to_clipboard, std::uint32_t auto_clear_seconds);
    void write_image(const std::string& image_file);
    const Devices& devices() const { return devices_; }

private:
    Devices devices_;
};

}  // namespace korvala::clipboard
