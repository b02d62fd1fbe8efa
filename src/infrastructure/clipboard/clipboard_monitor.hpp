#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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
ClipboardSnapshot take_snapshot(platform::ClipboardBackend& board, std::stop_token stop = {});

// Watches the clipboard's change count once a period on the
// "clipboard-monitor" thread; after a change it takes a new snapshot and
// emits "clipboard-changed". The first snapshot is taken on that thread
// too: another program's clipboard may take seconds to read, and start()
// must not wait for it.
class ClipboardMonitor {
public:
    ClipboardMonitor(std::shared_ptr<platform::ClipboardBackend> board, std::shared_ptr<EventSink> events,
                     std::chrono::milliseconds period = std::chrono::seconds(1));
    ~ClipboardMonitor();
    ClipboardMonitor(const ClipboardMonitor&) = delete;
    ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

    void start();
    // Interrupts a read in progress; returns once the thread has ended.
    void stop();
    // "empty" until the first snapshot is taken; a caller that saw that
    // stand-in hears "clipboard-changed" when the first snapshot differs.
    ClipboardSnapshot snapshot() const;

private:
    void run(std::stop_token stop);
    void take_first_snapshot(std::stop_token stop);
    std::int32_t change_count() const;

    std::shared_ptr<platform::ClipboardBackend> board_;
    std::shared_ptr<EventSink> events_;
    std::chrono::milliseconds period_;

    std::atomic<bool> stop_{false};
    std::stop_source stop_source_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::mutex thread_mutex_;
    std::optional<std::thread> thread_;
    std::int32_t last_change_count_ = 0;

    mutable std::mutex snapshot_mutex_;
    ClipboardSnapshot snapshot_;
    bool first_taken_ = false;
    mutable bool stand_in_served_ = false;
};

}  // namespace korvala::clipboard_monitor
