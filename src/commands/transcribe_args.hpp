#pragma once

// Reading the arguments of transcribe_audio. The recording arrives as a JSON
// list of byte values (a five-minute recording is about 29 million numbers),
// far too many to build a JSON tree for; the list is read straight into bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace korvala::commands::transcribe {

// The bytes of the recorded audio file: in a buffer of their own, or inside
// the call's argument text, over which a compact list is decoded in place
// (a recording of tens of megabytes is then never copied).
class AudioBytes {
public:
    AudioBytes() = default;
    AudioBytes(std::unique_ptr<std::uint8_t[]> buffer, std::size_t size) : buffer_(std::move(buffer)), size_(size) {}
    AudioBytes(std::string text, std::size_t offset, std::size_t size)
        : text_(std::move(text)), offset_(offset), size_(size) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* data() const {
        return buffer_ ? buffer_.get() : reinterpret_cast<const std::uint8_t*>(text_.data()) + offset_;
    }
    std::string_view view() const { return {reinterpret_cast<const char*>(data()), size_}; }

private:
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::string text_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

struct TranscribeArgs {
    AudioBytes audio_data;        // "audioData"
    // "recordingId": a recording the shell keeps, sent instead of "audioData".
    std::optional<std::string> recording_id;
    std::string target;           // "target"
    std::string language;         // "language"
    std::string output_language;  // "outputLanguage"
};

// The four arguments from the call's text (or "recordingId" in place of a
// missing "audioData"), with the wire's error texts, read
// in the order audioData, target, language, outputLanguage. A compact list of
// plain byte values ("[82,73,70,70]") is decoded straight over the text it
// came in; any other text is left to read_args_exact.
Result<TranscribeArgs> read_args(const std::string& command, std::string text);

// The same answer for any text through the JSON library's event reader, with
// no tree for the list either; several times slower than read_args.
Result<TranscribeArgs> read_args_exact(const std::string& command, std::string_view text);

}  // namespace korvala::commands::transcribe
