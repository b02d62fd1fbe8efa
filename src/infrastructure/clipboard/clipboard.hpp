#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "infrastructure/clipboard/image_codec.hpp"
#include "platform/clipboard_backend.hpp"
#include "platform/keystroke_sender.hpp"

// The program's only way to the system clipboard and to synthetic
// keystrokes. Every function blocks, keeps no state and reports nothing to
// its caller: failures are logged and the function does what it can.
namespace korvala::clipboard {

// What the functions reach: the clipboard and the key-simulation facility.
struct Devices {
    std::shared_ptr<platform::ClipboardBackend> board;
    std::shared_ptr<platform::KeystrokeSender> keys;
};

// The clipboard's text; empty when it holds none or cannot be read. A stop
// request ends a read (and a decode) in progress.
std::string read_text(platform::ClipboardBackend& board, std::stop_token stop = {});
void write_text(platform::ClipboardBackend& board, const std::string& text);
// The same write, silent: false when the clipboard is unreachable or refuses.
bool set_pasteboard_text(platform::ClipboardBackend& board, const std::string& text);
// The clipboard's image, scaled down to fit `within` when given.
std::optional<ClipboardImage> read_pasteboard_image(platform::ClipboardBackend& board, std::stop_token stop = {},
                                                    std::optional<Box> within = std::nullopt);
// Any image file the codec recognises; the clipboard then offers it as PNG.
void write_image(platform::ClipboardBackend& board, const std::string& image_file);

// Puts `text` where the user is typing: clipboard, paste chord, then either
// what the clipboard held back, its text or else its image (unless
// `copy_to_clipboard`), or a later clear.
void paste_text(const Devices& devices, const std::string& text, bool copy_to_clipboard,
                std::uint32_t auto_clear_seconds);
// Sleeps, then empties the clipboard whatever it holds by then.
void auto_clear(const std::shared_ptr<platform::ClipboardBackend>& board, std::uint32_t seconds);

// The text, taken whole as a path, names an existing entry with an audio
// extension (any letter case).
bool is_audio_path(std::string_view text);

}  // namespace korvala::clipboard
