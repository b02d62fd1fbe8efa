/*
 * Describes what the clipboard holds as a small snapshot: an audio file's name, an image thumbnail
 * as a PNG data URL, or the start of the text. A background thread keeps that snapshot current.
 * start() spawns the thread, which takes a first snapshot and then polls the backend's change
 * count once per period, replacing the snapshot and emitting "clipboard-changed" after each
 * change. stop() sets stop_, requests a stop to cut short a read in progress, wakes the wait and
 * joins. Other threads read copies through snapshot() under snapshot_mutex_.
 */
#include "infrastructure/clipboard/clipboard_monitor.hpp"

#include <cstdlib>
#include <filesystem>

#include <pthread.h>

#include <glib.h>
#include <spdlog/spdlog.h>

#include "infrastructure/clipboard/clipboard.hpp"

namespace korvala::clipboard_monitor {
namespace {

constexpr std::uint32_t kThumbnailWidth = 120;
constexpr std::uint32_t kThumbnailHeight = 80;
constexpr std::size_t kPreviewChars = 200;

// Falls back to the whole text when the path has no usable last component: "/music/" has an empty
// filename, so "/music/" itself is returned.
std::string file_name_of(const std::string& path_text) {
    std::filesystem::path path(path_text);
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return path_text;
    return name;
}

// The first `count` characters of a valid UTF-8 text.
std::string leading_chars(const std::string& text, std::size_t count) {
    // Counts only bytes that start a character, skipping 10xxxxxx continuation bytes, and cuts at
    // the start of character count+1. For "héllo" with count 2 the cut is at byte 3, giving "hé";
    // a shorter text is returned whole.
    std::size_t chars = 0, end = 0;
    for (; end < text.size(); ++end) {
        bool starts_char = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
        if (starts_char && chars++ == count) break;
    }
    return text.substr(0, end);
}

// Decoded at about the preview's size where the format allows: the preview
// never needs a large image's full pixels.
std::optional<std::string> image_preview(platform::ClipboardBackend& board, std::stop_token stop) {
    auto image = clipboard::read_pasteboard_image(board, stop, clipboard::Box{kThumbnailWidth, kThumbnailHeight});
    // Any failure, including an image whose pixel bytes fall short of its size, yields none, so
    // take_snapshot falls through to text.
    if (!image || !image->holds_all_pixels()) return std::nullopt;
    auto small = clipboard::thumbnail(*image, kThumbnailWidth, kThumbnailHeight, stop);
    if (!small) return std::nullopt;
    auto png = clipboard::encode_png(*small, std::move(stop));
    if (!png) return std::nullopt;
    return "data:image/png;base64," + clipboard::base64(*png);
}

}  // namespace

json::Json to_json(const ClipboardSnapshot& snapshot) {
    json::Json out = json::Json::object();
    out["content_type"] = snapshot.content_type;
    if (snapshot.preview) out["preview"] = *snapshot.preview;
    if (snapshot.char_count) out["char_count"] = *snapshot.char_count;
    return out;
}

// Tries audio, then image, then text, so a text naming an audio path wins over any image; the text
// is read again after the image attempt. char_count is the whole text's byte size, not the
// preview's, and an empty text leaves the default "empty" snapshot.
ClipboardSnapshot take_snapshot(platform::ClipboardBackend& board, std::stop_token stop) {
    std::string text = clipboard::read_text(board, stop);
    if (!text.empty() && clipboard::is_audio_path(text)) return {"audio", file_name_of(text), std::nullopt};
    if (auto preview = image_preview(board, stop)) return {"image", std::move(preview), std::nullopt};
    text = clipboard::read_text(board, stop);
    if (text.empty()) return {};
    return {"text", leading_chars(text, kPreviewChars), text.size()};
}

ClipboardMonitor::ClipboardMonitor(std::shared_ptr<platform::ClipboardBackend> board,
                                   std::shared_ptr<EventSink> events, std::chrono::milliseconds period)
    : board_(std::move(board)), events_(std::move(events)), period_(period) {}

ClipboardMonitor::~ClipboardMonitor() { stop(); }

std::int32_t ClipboardMonitor::change_count() const {
    // Keeps the backend count's low 32 bits as a signed value; run() only compares counts for
    // inequality, so a wrap does no harm.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(board_->change_count()));
}

void ClipboardMonitor::start() {
    std::lock_guard lock(thread_mutex_);
    // A second start() while the thread exists does nothing; after stop() has taken the thread
    // out, the reset flag and a fresh stop source let it run again.
    if (thread_) return;
    stop_ = false;
    stop_source_ = std::stop_source();
    try {
        thread_.emplace([this, stop = stop_source_.get_token()] {
            // Linux keeps 15 bytes of a thread's name.
            pthread_setname_np(pthread_self(), "clipboard-monit");
            run(stop);
        });
    } catch (const std::system_error& e) {
        spdlog::critical("Failed to spawn clipboard monitor thread: {}", e.what());
        std::abort();
    }
}

void ClipboardMonitor::stop() {
    std::optional<std::thread> thread;
    {
        std::lock_guard lock(thread_mutex_);
        {
            // stop_ is set under wake_mutex_ so the thread cannot test the wait's predicate and
            // then miss the notify; request_stop cuts short a take_snapshot in progress.
            std::lock_guard wake_lock(wake_mutex_);
            stop_ = true;
        }
        stop_source_.request_stop();
        wake_.notify_all();
        // Taken out under the lock but joined after it is released, so a concurrent stop() finds
        // nothing to join.
        thread.swap(thread_);
    }
    if (thread && thread->joinable()) thread->join();
}

ClipboardSnapshot ClipboardMonitor::snapshot() const {
    std::lock_guard lock(snapshot_mutex_);
    // A read before the first snapshot gets the default "empty" and is remembered, so the real
    // contents can be announced.
    if (!first_taken_) stand_in_served_ = true;
    return snapshot_;
}

void ClipboardMonitor::take_first_snapshot(std::stop_token stop) {
    // Read before the snapshot, so a change during the read differs from it and the loop catches
    // it.
    last_change_count_ = change_count();
    auto first = take_snapshot(*board_, stop);
    if (stop.stop_requested()) return;
    bool tell = false;
    {
        std::lock_guard lock(snapshot_mutex_);
        tell = stand_in_served_ && first != snapshot_;
        snapshot_ = std::move(first);
        first_taken_ = true;
    }
    if (tell && events_) events_->emit("clipboard-changed", empty_payload());
}

void ClipboardMonitor::run(std::stop_token stop) {
    spdlog::info("ClipboardMonitor started");
    try {
        take_first_snapshot(stop);
    } catch (const std::exception& e) {
        spdlog::error("ClipboardMonitor: {}", e.what());
    } catch (...) {
        spdlog::error("ClipboardMonitor: unknown failure");
    }
    for (;;) {
        if (stop_) {
            spdlog::info("ClipboardMonitor stopped");
            return;
        }
        try {
            std::int32_t count = change_count();
            if (count != last_change_count_) {
                // Recorded before the snapshot, so a snapshot that throws is not retried until the
                // count changes again.
                last_change_count_ = count;
                auto fresh = take_snapshot(*board_, stop);
                // stop() sets stop_ before requesting the stop, so this continue reaches the stop_
                // check and returns.
                if (stop.stop_requested()) continue;  // cut short: not what the clipboard holds
                {
                    std::lock_guard lock(snapshot_mutex_);
                    snapshot_ = std::move(fresh);
                }
                if (events_) events_->emit("clipboard-changed", empty_payload());
            }
        } catch (const std::exception& e) {
            spdlog::error("ClipboardMonitor: {}", e.what());
        } catch (...) {
            spdlog::error("ClipboardMonitor: unknown failure");
        }
        std::unique_lock lock(wake_mutex_);
        wake_.wait_for(lock, period_, [this] { return stop_.load(); });
    }
}

}  // namespace korvala::clipboard_monitor
