/*
 * Moves text and images between the program and the platform clipboard, and pastes by sending a
 * key chord. Reads turn foreign bytes into valid UTF-8 text or decoded images. paste_text is the
 * main flow: optionally save what the clipboard held, write the text, wait, send the paste chord,
 * then either put the saved content back or start a detached thread that clears the clipboard
 * later. Fixed sleeps between the steps give the clipboard and the target application time to
 * react.
 */
#include "infrastructure/clipboard/clipboard.hpp"

#include <array>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

#include <glib.h>
#include <spdlog/spdlog.h>

namespace korvala::clipboard {
namespace {

using platform::ClipboardFailure;
using namespace std::chrono_literals;

// Lowercase only; is_audio_path lowercases the text before comparing, so ".MP3" also matches.
constexpr std::array<std::string_view, 9> kAudioExtensions{".mp3", ".wav", ".ogg", ".flac", ".m4a",
                                                           ".wma", ".aac", ".opus", ".webm"};

// Other programs may offer bytes that are not UTF-8; ours are texts.
std::string valid_utf8(const std::string& bytes) {
    // Valid input is returned unchanged. Otherwise GLib replaces invalid sequences with U+FFFD,
    // and the copy is freed with g_free as GLib requires.
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

// What the clipboard held before a paste: a text (empty when it held
// nothing) or, without a text, an image file as its owner offered it (in
// the first type the program reads, within the read's size limit). It goes
// back in that type: making it a PNG would cost a full decode under the
// paste's lock (seconds for a large image).
struct Held {
    // Tells put_back whether bytes holds text or the image file exactly as it was read.
    bool image = false;
    std::string bytes;
};

// Text is tried first. An image is read only when the text is empty. When both fail, the held
// value is an empty text, and put_back then writes an empty text.
Held take_held(platform::ClipboardBackend& board) {
    Held held{false, read_text(board)};
    if (!held.bytes.empty()) return held;
    // An unreachable clipboard was logged by the text read.
    auto file = board.read_image(board.closing());
    if (file && *file) return {true, std::move(**file)};
    return held;
}

// Text goes back through the silent write first and falls back to write_text, which logs. An image
// goes back as the bytes that were read, with no re-encoding.
void put_back(platform::ClipboardBackend& board, const Held& held) {
    if (!held.image) {
        if (!set_pasteboard_text(board, held.bytes)) write_text(board, held.bytes);
        return;
    }
    if (auto written = board.write_image_file(held.bytes); !written)
        spdlog::error("Failed to write image to clipboard: {}", written.error().message);
}

}  // namespace

// An error is logged and yields an empty string, the same as an empty clipboard, so the caller
// cannot tell the two apart.
std::string read_text(platform::ClipboardBackend& board, std::stop_token stop) {
    auto text = board.read_text(std::move(stop));
    if (!text) {
        spdlog::error("Failed to open clipboard for read_text: {}", text.error().message);
        return {};
    }
    return *text ? valid_utf8(**text) : std::string();
}

void write_text(platform::ClipboardBackend& board, const std::string& text) {
    auto written = board.write_text(text);
    if (written) return;
    if (written.error().kind == ClipboardFailure::Unavailable)
        spdlog::error("Failed to open clipboard for write_text: {}", written.error().message);
    else
        spdlog::error("Failed to write text to clipboard: {}", written.error().message);
}

// Drops the error detail; only success or failure reaches the caller.
bool set_pasteboard_text(platform::ClipboardBackend& board, const std::string& text) {
    return board.write_text(text).has_value();
}

// An unreachable clipboard is logged. No image, or a failed or stopped decode, returns nullopt
// silently. When within is given, the scaled decode is used instead.
std::optional<ClipboardImage> read_pasteboard_image(platform::ClipboardBackend& board, std::stop_token stop,
                                                    std::optional<Box> within) {
    auto file = board.read_image(stop);
    if (!file) {
        spdlog::error("Failed to open clipboard for read_image: {}", file.error().message);
        return std::nullopt;
    }
    if (!*file) return std::nullopt;
    auto image = within ? decode_image_within(std::move(**file), *within, std::move(stop))
                        : decode_image(std::move(**file), std::move(stop));
    if (!image) return std::nullopt;
    return std::move(*image);
}

// Decoding and then encoding means the clipboard is offered PNG whatever format the input was in.
void write_image(platform::ClipboardBackend& board, const std::string& image_file) {
    auto image = decode_image(image_file);
    if (!image) {
        spdlog::error("Failed to decode PNG for clipboard write: {}", image.error().message);
        return;
    }
    auto png = encode_png(*image);
    if (!png) {
        spdlog::error("Failed to decode PNG for clipboard write: {}", png.error().message);
        return;
    }
    auto written = board.write_image_file(*png);
    if (written) return;
    if (written.error().kind == ClipboardFailure::Unavailable)
        spdlog::error("Failed to open clipboard for write_image: {}", written.error().message);
    else
        spdlog::error("Failed to write image to clipboard: {}", written.error().message);
}

// With copy_to_clipboard false, the old content is saved before it is overwritten, and the
// function returns before any auto-clear. auto_clear_seconds therefore only applies when the text
// is meant to stay on the clipboard.
void paste_text(const Devices& devices, const std::string& text, bool copy_to_clipboard,
                std::uint32_t auto_clear_seconds) {
    auto& board = *devices.board;
    std::optional<Held> saved;
    if (!copy_to_clipboard) saved = take_held(board);

    if (!set_pasteboard_text(board, text)) {
        spdlog::warn("Failed to set clipboard text directly; falling back to write_text");
        write_text(board, text);
    }
    // Gives the clipboard time to take the new text before the chord is sent.
    std::this_thread::sleep_for(100ms);

    auto source = devices.keys->create_source();
    if (!source) {
        spdlog::error("Failed to simulate Cmd+V: {}", source.error().message);
    } else {
        std::this_thread::sleep_for(50ms);
        if (auto sent = (*source)->send_paste_chord(); !sent) spdlog::debug("Paste chord: {}", sent.error().message);
        // The key source is released before the 200ms wait and the restore that follow.
        source->reset();
    }

    if (saved) {
        // Lets the target application read the pasted text before the old content replaces it.
        std::this_thread::sleep_for(200ms);
        put_back(board, *saved);
        return;
    }
    if (auto_clear_seconds > 0) {
        try {
            // The thread gets its own copy of the shared pointer, so the backend outlives this
            // call. If the thread cannot be started, the process aborts.
            std::thread(auto_clear, devices.board, auto_clear_seconds).detach();
        } catch (const std::system_error& e) {
            spdlog::critical("Failed to spawn clipboard auto-clear thread: {}", e.what());
            std::abort();
        }
    }
}

// Sleeps the full time whatever happens to the clipboard meanwhile. Exceptions are caught because
// this runs on a detached thread, where an escaping exception would end the process through
// std::terminate.
void auto_clear(const std::shared_ptr<platform::ClipboardBackend>& board, std::uint32_t seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    try {
        (void)board->write_text(std::string());
    } catch (...) {
        // Nothing to report to: the clear is best effort.
    }
}

bool is_audio_path(std::string_view text) {
    // Checked first because c_str() would cut the text at the NUL and stat a different path.
    if (text.find('\0') != std::string_view::npos) return false;
    struct stat info {};
    // stat follows symbolic links and accepts any kind of entry, directories included. Example: an
    // existing "/tmp/Talk.MP3" is lowercased to "/tmp/talk.mp3", which matches ".mp3", so the
    // result is true.
    if (::stat(std::string(text).c_str(), &info) != 0) return false;
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    for (auto extension : kAudioExtensions)
        if (lower.ends_with(extension)) return true;
    return false;
}

}  // namespace korvala::clipboard
