/*
 * Creates the temporary audio file with mkostemps, writes the whole recording, closes the
 * descriptor and returns an owner that deletes the file. Ownership rests on the path alone: a
 * moved-from or already removed object holds an empty path, which remove treats as nothing to
 * delete. The file is therefore unlinked at most once, by remove, by a move assignment over it or
 * by the destructor.
 */
#include "commands/temp_audio_file.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "config/data_file.hpp"

namespace korvala::commands::transcribe {
namespace {

// Tells mkostemps that four suffix characters follow the six X characters in the template.
constexpr int kSuffixLength = 4;  // ".wav"

// Loops because write may store fewer bytes than asked. EINTR retries the call; any other error
// saves errno in error and stops.
bool write_all(int fd, std::string_view bytes, int& error) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Result<TempAudioFile> TempAudioFile::create(std::string_view bytes) {
    std::error_code ec;
    const auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("Failed to create temp file: " + data_file::os_error(ec.value()));

    // mkostemps draws the six characters from A-Z, a-z and 0-9 and creates
    // the file with O_EXCL and mode 0600.
    const std::string pattern = (folder / ".tmpXXXXXX.wav").string();
    // mkostemps rewrites the template in place, so it gets a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemps(name.data(), kSuffixLength, O_CLOEXEC);
    if (fd < 0) return fail("Failed to create temp file: " + data_file::os_error(errno));
    // The file is owned from here on, so any failure below removes it when the returned error
    // drops this object.
    TempAudioFile file{std::filesystem::path(name.data())};

    int error = 0;
    const bool written = write_all(fd, bytes, error);
    // A close error is recorded only after a successful write, so a write failure keeps its own
    // errno.
    if (::close(fd) != 0 && written) error = errno;
    if (!written || error != 0) return fail("Failed to write audio: " + data_file::os_error(error));
    return file;
}

TempAudioFile::TempAudioFile(TempAudioFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

// Removes this object's own file first, then takes other's path and leaves other empty; assigning
// an object to itself does nothing.
TempAudioFile& TempAudioFile::operator=(TempAudioFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TempAudioFile::~TempAudioFile() {
    remove();
}

void TempAudioFile::remove() {
    if (path_.empty()) return;
    // The path is cleared before unlink, so a failed removal is not attempted again by a later
    // call or by the destructor.
    const auto path = std::exchange(path_, {});
    if (::unlink(path.c_str()) != 0)
        spdlog::warn("Failed to remove temp audio file {}: {}", path.string(), data_file::os_error(errno));
}

}  // namespace korvala::commands::transcribe
