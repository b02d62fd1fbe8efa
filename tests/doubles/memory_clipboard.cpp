/*
 * A clipboard in memory holding an optional text and an optional image under one mutex. The
 * program's own writes replace both, record the write, bump the change count and wake waiters. The
 * other-app setters replace the contents and bump the count without recording anything. The
 * unavailable flag makes reads and writes fail; refusing writes makes only writes fail.
 */
#include "doubles/memory_clipboard.hpp"

#include "domain/image_format.hpp"

namespace korvala::testing {
namespace {

platform::ClipboardError unreachable() {
    return {platform::ClipboardFailure::Unavailable, "the clipboard is unreachable (test)"};
}

}  // namespace

platform::ClipboardResult<std::optional<std::string>> MemoryClipboard::read_text(std::stop_token) {
    std::lock_guard lock(mutex_);
    // Reads ignore the stop token and answer at once.
    if (unavailable_) return tl::unexpected(unreachable());
    return text_;
}

platform::ClipboardResult<std::optional<std::string>> MemoryClipboard::read_image(std::stop_token) {
    std::lock_guard lock(mutex_);
    if (unavailable_) return tl::unexpected(unreachable());
    return image_;
}

platform::ClipboardResult<void> MemoryClipboard::write(ClipboardWrite::Kind kind, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (unavailable_) return tl::unexpected(unreachable());
    if (refuse_writes_)
        return tl::unexpected(platform::ClipboardError{platform::ClipboardFailure::Refused, "write refused (test)"});
    // Both kinds are cleared so the clipboard holds only what was just written, as one copy would
    // leave it.
    text_.reset();
    image_.reset();
    (kind == ClipboardWrite::Kind::Text ? text_ : image_) = bytes;
    writes_.push_back({kind, bytes, std::chrono::steady_clock::now()});
    ++changes_;
    // This wakes wait_for_writes.
    written_.notify_all();
    return {};
}

platform::ClipboardResult<void> MemoryClipboard::write_text(const std::string& text) {
    return write(ClipboardWrite::Kind::Text, text);
}

platform::ClipboardResult<void> MemoryClipboard::write_image_file(const std::string& file) {
    // The format check runs before the lock and before the availability check, so a non-image file
    // is refused even when the clipboard is unavailable, and it is neither recorded nor counted.
    if (!image_format::of_bytes(file))
        return tl::unexpected(platform::ClipboardError{platform::ClipboardFailure::Refused, "not an image file"});
    return write(ClipboardWrite::Kind::Image, file);
}

std::uint64_t MemoryClipboard::change_count() {
    std::lock_guard lock(mutex_);
    return changes_;
}

void MemoryClipboard::hand_over() {
    std::lock_guard lock(mutex_);
    handed_over_ = true;
}

void MemoryClipboard::set_text_as_other_app(std::string text) { set_contents_as_other_app(std::move(text), std::nullopt); }

void MemoryClipboard::set_image_as_other_app(std::string image_file) {
    set_contents_as_other_app(std::nullopt, std::move(image_file));
}

void MemoryClipboard::set_contents_as_other_app(std::optional<std::string> text, std::optional<std::string> image_file) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    image_ = std::move(image_file);
    // A change made by another app counts toward change_count but is not added to writes_ and
    // wakes no waiter.
    ++changes_;
}

void MemoryClipboard::set_unavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

void MemoryClipboard::set_refuse_writes(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_writes_ = refuse;
}

std::optional<std::string> MemoryClipboard::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::optional<std::string> MemoryClipboard::image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

std::vector<ClipboardWrite> MemoryClipboard::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

bool MemoryClipboard::wait_for_writes(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts every write since construction, not since this call, and returns false on timeout.
    // For example, with one earlier write, asking for 2 waits for one more.
    return written_.wait_for(lock, timeout, [&] { return writes_.size() >= count; });
}

bool MemoryClipboard::handed_over() const {
    std::lock_guard lock(mutex_);
    return handed_over_;
}

}  // namespace korvala::testing
