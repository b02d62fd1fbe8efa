#pragma once

#include <filesystem>
#include <string_view>

#include "domain/result.hpp"

namespace korvala::commands::transcribe {

// The recording as a file for a provider's upload: a new file in the
// system's temporary folder named ".tmp", six random letters or digits and
// ".wav", made exclusively and readable by the owner only. Dropping it
// removes the file.
class TempAudioFile {
public:
    // Errors: "Failed to create temp file: {}", "Failed to write audio: {}".
    static Result<TempAudioFile> create(std::string_view bytes);

    TempAudioFile(TempAudioFile&& other) noexcept;
    TempAudioFile& operator=(TempAudioFile&& other) noexcept;
    TempAudioFile(const TempAudioFile&) = delete;
    TempAudioFile& operator=(const TempAudioFile&) = delete;
    ~TempAudioFile();

    const std::filesystem::path& path() const { return path_; }

    // Removes the file now (a failure is logged as a warning); later calls do nothing.
    void remove();

private:
    explicit TempAudioFile(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace korvala::commands::transcribe
