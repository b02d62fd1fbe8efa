#pragma once

#include <stop_token>

#include "platform/clipboard_backend.hpp"

namespace korvala::platform::x11 {

// CLIPBOARD: reads ask the owner on a fresh connection (or answer from our
// own contents when we own it); writes go to the process's owner thread.
class X11ClipboardBackend final : public ClipboardBackend {
public:
    ClipboardResult<std::optional<std::string>> read_text(std::stop_token stop = {}) override;
    ClipboardResult<std::optional<std::string>> read_image(std::stop_token stop = {}) override;
    ClipboardResult<void> write_text(const std::string& text) override;
    ClipboardResult<void> write_image_file(const std::string& file) override;
    std::uint64_t change_count() override;
    void hand_over() override;
    void end_reads() override;
    std::stop_token closing() const override { return closing_.get_token(); }

private:
    std::stop_source closing_;
};

}  // namespace korvala::platform::x11
