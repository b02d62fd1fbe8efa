/*
 * Reads CLIPBOARD through a new SelectionReader on each call, and answers from the process's own
 * contents when the process owns the selection. Writes hand the contents to the shared
 * ClipboardOwner. A process-wide record keeps the last owner that timed out or sent too much,
 * together with the owner-change count at that time, so reads from that owner return empty at once
 * until the selection changes. end_reads stops the closing token, which ends reads in progress and
 * makes later reads return empty without connecting.
 */
#include "platform/x11/x11_clipboard_backend.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "domain/image_format.hpp"
#include "platform/x11/clipboard_owner.hpp"
#include "platform/x11/selection_reader.hpp"

namespace korvala::platform::x11 {
namespace {

// The owner that last let a read time out or sent more than a read takes,
// and the owner-change count then.
// Until CLIPBOARD changes owner it reads as empty at once: a hung program
// would otherwise cost every read (a hotkey reads twice) the whole wait.
struct SilentOwner {
    Window window = None;
    std::uint64_t changes = 0;
};

std::mutex silent_mutex;
std::optional<SilentOwner> silent_owner;

// Matches only when both the window and the change count agree, so a new owner, or the same window
// after a change, is asked again.
bool known_silent(Window owner, std::uint64_t changes) {
    std::lock_guard lock(silent_mutex);
    return silent_owner && silent_owner->window == owner && silent_owner->changes == changes;
}

void remember_silent(Window owner, std::uint64_t changes) {
    std::lock_guard lock(silent_mutex);
    // A second give-up by the same owner at the same count keeps the record and logs no repeated
    // warning.
    if (silent_owner && silent_owner->window == owner && silent_owner->changes == changes) return;
    silent_owner = SilentOwner{owner, changes};
    spdlog::warn("The clipboard's owner did not answer in time or sent too much; it is not asked again until the "
                 "clipboard changes");
}

template <class Read>
ClipboardResult<std::optional<std::string>> read(OwnedContents::Kind kind, std::stop_token stop,
                                                 std::stop_token closing, Read read_from_owner) {
    // After end_reads no connection is opened, and the read reports no contents rather than an
    // error.
    if (closing.stop_requested()) return std::optional<std::string>();
    auto reader = SelectionReader::open(std::move(stop), std::move(closing));
    if (!reader) return tl::unexpected(reader.error());
    // Counted before the owner is looked up: a change in between only means
    // one more try.
    std::uint64_t changes = ClipboardOwner::instance().change_count();
    Window owner = reader->owner();
    if (owner == None) return std::optional<std::string>();
    if (auto own = ClipboardOwner::instance().contents_if_owner(owner)) {
        // Our own contents of the other kind read as none, for example an image we hold when text
        // is asked for.
        if (own->kind != kind) return std::optional<std::string>();
        return std::optional<std::string>(std::move(own->bytes));
    }
    if (known_silent(owner, changes)) return std::optional<std::string>();
    auto read = read_from_owner(*reader);
    // Recorded with the count taken before the lookup, so any owner change since then clears the
    // mark.
    if (reader->gave_up()) remember_silent(owner, changes);
    return read;
}

}  // namespace

ClipboardResult<std::optional<std::string>> X11ClipboardBackend::read_text(std::stop_token stop) {
    return read(OwnedContents::Kind::Text, std::move(stop), closing_.get_token(),
                [](SelectionReader& reader) { return reader.read_text(); });
}

ClipboardResult<std::optional<std::string>> X11ClipboardBackend::read_image(std::stop_token stop) {
    return read(OwnedContents::Kind::Image, std::move(stop), closing_.get_token(),
                [](SelectionReader& reader) { return reader.read_image(); });
}

ClipboardResult<void> X11ClipboardBackend::write_text(const std::string& text) {
    return ClipboardOwner::instance().set({OwnedContents::Kind::Text, text, {}});
}

ClipboardResult<void> X11ClipboardBackend::write_image_file(const std::string& file) {
    auto format = image_format::of_bytes(file);
    // Bytes whose format is not recognised are refused before ownership is taken.
    if (!format) return tl::unexpected(ClipboardError{ClipboardFailure::Refused, "not an image file"});
    return ClipboardOwner::instance().set(
        {OwnedContents::Kind::Image, file, std::string(image_format::mime_type(*format))});
}

std::uint64_t X11ClipboardBackend::change_count() { return ClipboardOwner::instance().change_count(); }

void X11ClipboardBackend::hand_over() { ClipboardOwner::instance().hand_over(); }

void X11ClipboardBackend::end_reads() { closing_.request_stop(); }

}  // namespace korvala::platform::x11
