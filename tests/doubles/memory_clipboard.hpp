#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard_backend.hpp"

namespace korvala::testing {

struct ClipboardWrite {
    enum class Kind { Text, Image };
    Kind kind;
    std::string bytes;
    std::chrono::steady_clock::time_point at;
};

// A clipboard in memory that other "applications" can copy into.
class MemoryClipboard final : public platform::ClipboardBackend {
public:
    platform::ClipboardResult<std::optional<std::string>> read_text(std::stop_token stop = {}) override;
    platform::ClipboardResult<std::optional<std::string>> read_image(std::stop_token stop = {}) override;
    platform::ClipboardResult<void> write_text(const std::string& text) override;
    platform::ClipboardResult<void> write_image_file(const std::string& file) override;
    std::uint64_t change_count() override;
    void hand_over() override;
    void end_reads() override { closing_.request_stop(); }
    std::stop_token closing() const override { return closing_.get_token(); }

    // Inspection and control.
    // Another program copies: a text, an image file, or both at once.
    void set_text_as_other_app(std::string text);
    void set_image_as_other_app(std::string image_file);
    void set_contents_as_other_app(std::optional<std::string> text, std::optional<std::string> image_file);
    // Every operation fails as if the clipboard could not be reached.
    void set_unavailable(bool unavailable);
    // Writes are reached but refused.
    void set_refuse_writes(bool refuse);

    std::optional<std::string> text() const;
    std::optional<std::string> image() const;
    // Our program's writes (not other programs'), in order.
    std::vector<ClipboardWrite> writes() const;
    bool wait_for_writes(std::size_t count, std::chrono::milliseconds timeout) const;
    bool handed_over() const;

private:
    platform::ClipboardResult<void> write(ClipboardWrite::Kind kind, const std::string& bytes);

    mutable std::mutex mutex_;
    mutable std::condition_variable written_;
    std::optional<std::string> text_;
    std::optional<std::string> image_;
    std::vector<ClipboardWrite> writes_;
    std::uint64_t changes_ = 0;
    bool unavailable_ = false;
    bool refuse_writes_ = false;
    bool handed_over_ = false;
    std::stop_source closing_;
};

}  // namespace korvala::testing
