#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace korvala::platform {

enum class ClipboardFailure {
    Unavailable,  // the clipboard could not be reached at all
    Refused,      // reached, but the write did not take
};

struct ClipboardError {
    ClipboardFailure kind = ClipboardFailure::Unavailable;
    std::string message;
};

template <class T>
using ClipboardResult = tl::expected<T, ClipboardError>;

// The system clipboard, opened afresh by every call; any thread may call.
class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;

    // None: the clipboard holds no text. Bytes as the owner gave them.
    virtual ClipboardResult<std::optional<std::string>> read_text() = 0;
    // An encoded image file (PNG preferred), or none when no image is offered.
    virtual ClipboardResult<std::optional<std::string>> read_image() = 0;
    // Replaces the whole contents.
    virtual ClipboardResult<void> write_text(const std::string& text) = 0;
    virtual ClipboardResult<void> write_png(const std::string& png) = 0;
    // Changes with every new owner or new contents; cheap enough to poll.
    virtual std::uint64_t change_count() = 0;
    // On quit: lets the contents we own outlive the program where the
    // desktop can keep them. Blocks briefly.
    virtual void hand_over() = 0;
};

}  // namespace korvala::platform
