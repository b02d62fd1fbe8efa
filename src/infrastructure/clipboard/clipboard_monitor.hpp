#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "domain/event_sink.hpp"
#include "domain/json.hpp"
#include "platform/clipboard_backend.hpp"

namespace korvala::clipboard_monitor {

struct ClipboardSnapshot {
    std::string content_type = "empty";  // "text", "image", "audio" or "empty"
    std::optional<std::string> preview;
    std::optional<std::uint64_t> char_count;  // bytes of the UTF-8 text

    bool operator==(const ClipboardSnapshot&) const = default;
};

// {"content_type", "preview", "char_count"}, members that are none left out.
json::Json to_json(const ClipboardSnapshot& snapshot);

// What the clipboard holds, for the panel's preview: an audio file's name,
// an image as a small PNG data URL, or the start of the text.
ClipboardSnapshot take_snapshot(platform::ClipboardBackend& board);

// Watches the clipboard's change count once a period on the
// "clipboard-monitor" thread; after a change it takes a new snapshot and
// emits "clipboard-changed".
class ClipboardMonitor {
public:
    ClipboardMonitor(std::shared_ptr<platform::ClipboardBackend> board, std::shared_ptr<EventSink> events,
                     std::chrono::milliseconds period = std::chrono::seconds(1));
    ~ClipboardMonitor();
    ClipboardMonitor(const ClipboardMonitor&) = delete;
    ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

    void start();
    // Returns once the thread has ended.
    void stop();
    ClipboardSnapshot snapshot() const;

private:
    void run();
    std::int32_t change_count() const;

    std::shared_ptr<platform::ClipboardBackend> board_;
    std::shared_ptr<EventSink> events_;
    std::chrono::milliseconds period_;

    std::atomic<bool> stop_{false};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::mutex thread_mutex_;
    std::optional<std::thread> thread_;
    std::int32_t last_change_count_ = 0;

    mutable std::mutex snapshot_mutex_;
    ClipboardSnapshot snapshot_;
};

}  // namespace korvala::clipboard_monitor
