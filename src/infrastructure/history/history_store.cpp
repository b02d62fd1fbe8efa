/*
 * Keeps the newest action runs in a deque, newest at the front, and builds the previews and
 * timestamps put into them. add bounds the deque by entry count and by recording_bytes_, a running
 * total of audio text. That total changes only under the entries lock, together with the deque, so
 * the two stay in step. The entry limit sits behind its own mutex. The schema at the end maps each
 * field to its JSON key; only the two attachments are optional.
 */
#include "infrastructure/history/history_store.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

namespace korvala::history {

// Only lead bytes are counted, since UTF-8 continuation bytes match 10xxxxxx. On reaching the
// 201st lead byte the text is cut just before it. For example, 200 "é" (400 bytes) followed by "x"
// gives back the first 400 bytes.
std::string preview(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (characters == kPreviewCharacters) return std::string(text.substr(0, i));
        ++characters;
    }
    return std::string(text);
}

double now_epoch_seconds() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0.0;
    auto whole = duration_cast<seconds>(since);
    // Whole seconds and the sub-second remainder are converted apart: 1.5 s since the epoch gives
    // 1 + 500000000 / 1e9 = 1.5.
    auto nanos = duration_cast<nanoseconds>(since - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

namespace {

std::size_t recording_size(const HistoryEntry& entry) { return entry.audio_base64 ? entry.audio_base64->size() : 0; }

}  // namespace

HistoryStore::HistoryStore(std::uint64_t max_entries, std::size_t recording_bytes)
    : max_entries_(max_entries), max_recording_bytes_(recording_bytes) {}

void HistoryStore::add(HistoryEntry entry) {
    if (entry.image_base64 && entry.image_base64->size() > kMaxAttachmentBytes) {
        spdlog::warn("Image too large for history ({} bytes), skipping", entry.image_base64->size());
        entry.image_base64.reset();
    }
    // A failed run's recording may be all the user has of it: it stays.
    if (entry.audio_base64 && entry.status == "success" && entry.audio_base64->size() > kMaxAttachmentBytes) {
        spdlog::warn("Audio too large for history ({} bytes), skipping", entry.audio_base64->size());
        entry.audio_base64.reset();
    }
    // The limit is read under max_mutex_ before the entries lock is taken, so the two locks are
    // never held together.
    std::uint64_t limit = max_entries();
    std::lock_guard lock(entries_mutex_);
    recording_bytes_ += recording_size(entry);
    entries_.push_front(std::move(entry));
    while (entries_.size() > limit) {
        recording_bytes_ -= recording_size(entries_.back());
        entries_.pop_back();
    }
    // Walks from the oldest entry toward the newest and stops as soon as the total fits. `i-- > 1`
    // tests before decrementing, so index 0 (the newest) is never visited. With three entries it
    // visits 2, then 1.
    for (std::size_t i = entries_.size(); recording_bytes_ > max_recording_bytes_ && i-- > 1;) {
        auto& audio = entries_[i].audio_base64;
        if (!audio) continue;
        spdlog::warn("Recordings in history over {} bytes, dropping an older one ({} bytes)", max_recording_bytes_,
                     audio->size());
        recording_bytes_ -= audio->size();
        audio.reset();
    }
}

std::vector<HistoryEntry> HistoryStore::entries(std::uint64_t count) const {
    std::lock_guard lock(entries_mutex_);
    // The count is clamped to what is held; 0 gives an empty vector.
    std::size_t n = count < entries_.size() ? static_cast<std::size_t>(count) : entries_.size();
    return {entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::uint64_t HistoryStore::max_entries() const {
    std::lock_guard lock(max_mutex_);
    return max_entries_;
}

std::size_t HistoryStore::size() const {
    std::lock_guard lock(entries_mutex_);
    return entries_.size();
}

}  // namespace korvala::history

namespace korvala::json {

using history::HistoryEntry;

const RecordSchema<HistoryEntry>& RecordTraits<HistoryEntry>::schema() {
    using T = HistoryEntry;
    static const RecordSchema<T> s{
        "HistoryEntry",
        {required("action_id", &T::action_id), required("action_name", &T::action_name),
         required("timestamp", &T::timestamp), required("duration", &T::duration),
         required("input_preview", &T::input_preview), required("output_preview", &T::output_preview),
         required("model_id", &T::model_id), required("status", &T::status), optional("image_base64", &T::image_base64),
         optional("audio_base64", &T::audio_base64)}};
    return s;
}

}  // namespace korvala::json
