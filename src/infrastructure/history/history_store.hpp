#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/json_read.hpp"

namespace korvala::history {

// One executed action, as get_history lists it.
struct HistoryEntry {
    std::string action_id;
    std::string action_name;
    double timestamp = 0.0;  // seconds since the Unix epoch
    double duration = 0.0;   // seconds
    std::string input_preview;
    std::string output_preview;
    std::string model_id;  // the connection that served the run, or "local"
    std::string status;    // "success" or "error"
    std::optional<std::string> image_base64;
    std::optional<std::string> audio_base64;

    bool operator==(const HistoryEntry&) const = default;
};

// Longer image texts, and longer audio texts of successful runs, are not
// kept in an entry.
inline constexpr std::size_t kMaxAttachmentBytes = 5'000'000;
// The recordings of all entries together (base64 text); past it the oldest
// entries lose theirs. Images do not count.
inline constexpr std::size_t kMaxRecordingBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kPreviewCharacters = 200;

// The first 200 characters (Unicode scalar values), never cut inside one.
std::string preview(std::string_view text);

// Wall-clock seconds since the epoch with the fraction; 0 before the epoch.
double now_epoch_seconds();

// The newest executed actions of this process, in memory only. The limit is
// fixed when the store is made; the queue holds only what it keeps, so even
// the largest limit costs nothing up front.
class HistoryStore {
public:
    // `recording_bytes`: the recordings' budget; tests use a smaller one.
    explicit HistoryStore(std::uint64_t max_entries, std::size_t recording_bytes = kMaxRecordingBytes);

    // Drops an oversized image or a successful run's oversized audio text
    // (with a warning), puts the entry first, trims the oldest entries beyond
    // the limit, then takes the recordings of the oldest entries (with a
    // warning each) until all recordings fit the budget; the newest
    // entry keeps its own.
    void add(HistoryEntry entry);

    // Copies of the newest entries, at most `count`, newest first.
    std::vector<HistoryEntry> entries(std::uint64_t count) const;

    std::uint64_t max_entries() const;
    std::size_t size() const;

private:
    mutable std::mutex max_mutex_;
    std::uint64_t max_entries_;
    mutable std::mutex entries_mutex_;
    std::deque<HistoryEntry> entries_;
    const std::size_t max_recording_bytes_;
    std::size_t recording_bytes_ = 0;  // audio texts of `entries_`
};

// The store as the application state shares it, behind the history lock.
struct SharedHistory {
    explicit SharedHistory(std::uint64_t max_entries) : store(max_entries) {}
    std::mutex mutex;
    HistoryStore store;
};

}  // namespace korvala::history

namespace korvala::json {
template <>
struct RecordTraits<history::HistoryEntry> {
    static const RecordSchema<history::HistoryEntry>& schema();
};
}  // namespace korvala::json
