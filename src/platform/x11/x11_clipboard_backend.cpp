#include "platform/x11/x11_clipboard_backend.hpp"

#include "platform/x11/clipboard_owner.hpp"
#include "platform/x11/selection_reader.hpp"

namespace korvala::platform::x11 {
namespace {

template <class Read>
ClipboardResult<std::optional<std::string>> read(OwnedContents::Kind kind, Read read_from_owner) {
    auto reader = SelectionReader::open();
    if (!reader) return tl::unexpected(reader.error());
    Window owner = reader->owner();
    if (owner == None) return std::optional<std::string>();
    if (auto own = ClipboardOwner::instance().contents_if_owner(owner)) {
        if (own->kind != kind) return std::optional<std::string>();
        return std::optional<std::string>(std::move(own->bytes));
    }
    return read_from_owner(*reader);
}

}  // namespace

ClipboardResult<std::optional<std::string>> X11ClipboardBackend::read_text() {
    return read(OwnedContents::Kind::Text, [](SelectionReader& reader) { return reader.read_text(); });
}

ClipboardResult<std::optional<std::string>> X11ClipboardBackend::read_image() {
    return read(OwnedContents::Kind::Png, [](SelectionReader& reader) { return reader.read_image(); });
}

ClipboardResult<void> X11ClipboardBackend::write_text(const std::string& text) {
    return ClipboardOwner::instance().set({OwnedContents::Kind::Text, text});
}

ClipboardResult<void> X11ClipboardBackend::write_png(const std::string& png) {
    return ClipboardOwner::instance().set({OwnedContents::Kind::Png, png});
}

std::uint64_t X11ClipboardBackend::change_count() { return ClipboardOwner::instance().change_count(); }

void X11ClipboardBackend::hand_over() { ClipboardOwner::instance().hand_over(); }

}  // namespace korvala::platform::x11
