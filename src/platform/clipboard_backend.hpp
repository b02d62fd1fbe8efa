#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <stop_token>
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

// A read gives up past this many bytes, as with an owner that does not
// answer: the largest image file the program takes from its own pages.
inline constexpr std::size_t kMaxClipboardReadBytes = 50 * 1024 * 1024;

// The system clipboard, opened afresh by every call; any thread may call.
// Reads end within a few seconds whatever the owner does, and at once when
// `stop` is requested.
class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;

    // None: the clipboard holds no text. Bytes as the owner gave them.
    virtual ClipboardResult<std::optional<std::string>> read_text(std::stop_token stop = {}) = 0;
    // An encoded image file (PNG preferred) whose leading bytes match the
    // type it was offered as, or none when no such image is offered.
    virtual ClipboardResult<std::optional<std::string>> read_image(std::stop_token stop = {}) = 0;
    // Replaces the whole contents.
    virtual ClipboardResult<void> write_text(const std::string& text) = 0;
    // An image file, offered as the type its leading bytes announce (PNG,
    // JPEG, GIF, BMP, TIFF or WebP); other bytes are refused.
    virtual ClipboardResult<void> write_image_file(const std::string& file) = 0;
    // Changes with every new owner or new contents; cheap enough to poll.
    virtual std::uint64_t change_count() = 0;
    // On quit: lets the contents we own outlive the program where the
    // desktop can keep them. Blocks briefly.
    virtual void hand_over() = 0;
    // On quit: ends the reads in progress, and makes later ones give
    // nothing at once, so that no owner holds the program's way out.
    virtual void end_reads() {}
    // Requested by end_reads(): work on what was read stops with the reads.
    virtual std::stop_token closing() const { return {}; }
};

}  // namespace korvala::platform
