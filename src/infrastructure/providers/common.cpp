/*
 * Shared helpers for provider clients: endpoint URL checks, secret redaction for error text,
 * upload naming and whole-file reads, and a WAV length estimate that lengthens an upload's answer
 * wait. Redaction first replaces any literal secrets, then applies a set of RE2 patterns that is
 * compiled once and shared by every caller. A refused URL goes through the same redaction before
 * it appears in an error. The WAV helpers open the file with POSIX calls, walk its RIFF chunks
 * with pread, and return zero whenever something does not fit, so pace_upload then adds nothing to
 * the plain timeout.
 */
#include "infrastructure/providers/common.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <re2/re2.h>

#include "config/url_rules.hpp"
#include "infrastructure/providers/text.hpp"
#include "infrastructure/providers/vendors.hpp"

namespace korvala::providers::common {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
// Literal secrets shorter than this are not replaced, so a short key such as a 3-byte one does not
// blank out ordinary words in the text.
constexpr std::size_t kMinLiteralSecret = 8;

// The lambda runs once, even under concurrent first calls, as C++ guarantees for function statics.
// Errors are not logged and any pattern RE2 rejects is skipped, so the remaining patterns still
// redact.
const std::vector<std::unique_ptr<RE2>>& secret_patterns() {
    static const auto patterns = [] {
        auto quoted = [](std::string_view prefix) { return RE2::QuoteMeta(std::string(prefix)); };
        const std::string sources[] = {
            quoted(vendors::kOpenAiKeyPrefix) + "[A-Za-z0-9]{20,}",
            quoted(vendors::kAnthropicKeyPrefix) + "[A-Za-z0-9\\-]{20,}",
            quoted(vendors::kGoogleKeyPrefix) + "[A-Za-z0-9\\-_]{35}",
            quoted(vendors::kGroqKeyPrefix) + "[A-Za-z0-9]{20,}",
            "Bearer\\s+[A-Za-z0-9\\-._~+/]+=*",
            "\"access_token\"\\s*:\\s*\"[^\"]+\"",
            "Authorization:\\s*\\S+",
        };
        std::vector<std::unique_ptr<RE2>> compiled;
        RE2::Options options;
        options.set_log_errors(false);
        for (const auto& source : sources) {
            auto re = std::make_unique<RE2>(source, options);
            if (re->ok()) compiled.push_back(std::move(re));
        }
        return compiled;
    }();
    return patterns;
}

// The search resumes just past the inserted text, so a replacement that contains the needle is not
// rescanned and the loop ends. The only caller passes needles of at least kMinLiteralSecret bytes.
void replace_all(std::string& text, std::string_view needle, std::string_view with) {
    std::size_t at = 0;
    while ((at = text.find(needle, at)) != std::string::npos) {
        text.replace(at, needle.size(), with);
        at += with.size();
    }
}

tl::unexpected<ProviderError> refused(std::string_view url) {
    // The URL is redacted and then cut to 60 bytes, so a key embedded in the URL or a very long
    // URL does not end up whole in the message.
    std::string shown(text::cut_bytes(redact_secrets(url), 60));
    return tl::unexpected(ProviderError{
        "Endpoint URL must use HTTPS (got: " + shown + "). HTTP is only allowed for localhost.", std::nullopt,
        domain::ProviderErrorKind::InvalidConfig});
}

}  // namespace

tl::expected<void, ProviderError> validate_endpoint_url(std::string_view url, bool allow_local_http) {
    if (url.starts_with("https://")) return {};
    if (allow_local_http && url.starts_with("http://")) {
        // The host libcurl connects to, so "http://localhost:1@elsewhere/" counts as elsewhere;
        // read as the settings read it, so every spelling of a host is judged alike.
        auto parts = settings::read_url_host(url);
        // Only a URL that parses with scheme "http" and names one of the four loopback spellings
        // passes here; a URL that fails to parse, or any other host, falls through to the refusal.
        if (parts && parts->scheme == "http") {
            const auto& host = parts->name;
            if (host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "::1") return {};
        }
    }
    return refused(url);
}

tl::expected<void, ProviderError> validate_request_url(std::string_view base, std::string_view url,
                                                       bool allow_local_http) {
    // Both URLs must pass, and the error names the configured base rather than the built URL,
    // since the base is what the user can change.
    if (!validate_endpoint_url(base, allow_local_http) || !validate_endpoint_url(url, allow_local_http))
        return refused(base);
    return {};
}

std::string_view trim_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return url;
}

std::string redact_secrets(std::string_view text) {
    std::string out(text);
    // The patterns run in order over text that earlier patterns have already changed, so a later
    // pattern sees "[REDACTED]" where an earlier one matched.
    for (const auto& pattern : secret_patterns()) RE2::GlobalReplace(&out, *pattern, re2::StringPiece(kRedacted.data(), kRedacted.size()));
    return out;
}

std::string redact(std::string_view text, std::initializer_list<std::string_view> secrets) {
    std::string out(text);
    for (auto secret : secrets)
        if (secret.size() >= kMinLiteralSecret) replace_all(out, secret, kRedacted);
    return redact_secrets(out);
}

std::string size_limit_message() {
    // The limit is shown in whole mebibytes, rounded down by the integer division.
    return "Response exceeded maximum size (" + std::to_string(http::kMaxResponseBytes / (1024 * 1024)) + "MB)";
}

std::string upload_file_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    // filename() can return an empty name, "." or "..", and none of these is a usable upload name,
    // so those fall back to "audio.wav" as invalid UTF-8 does.
    if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "audio.wav";
    return name;
}

std::optional<std::string> unreadable(const std::filesystem::path& path) {
    // The file is opened and closed at once, only to report strerror text for a file that cannot
    // be opened before any upload starts.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

namespace {

// Exactly `size` bytes at `offset`.
bool read_at(int fd, std::uint64_t offset, unsigned char* into, std::size_t size) {
    // EINTR is retried. End of file (a return of 0) or any other error gives false, so a truncated
    // file never yields a partly filled header.
    while (size > 0) {
        ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// RIFF stores its sizes little-endian; for example the bytes 44 AC 00 00 give 0x44 + 0xAC·256 =
// 44100.
std::uint32_t le32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::chrono::milliseconds wav_length_of(int fd) {
    struct stat info {};
    // A file shorter than 12 bytes cannot hold the RIFF size and WAVE tag, so its length is zero.
    if (::fstat(fd, &info) != 0 || info.st_size < 12) return {};
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    std::array<unsigned char, 12> riff{};
    if (!read_at(fd, 0, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return {};
    // Chunks up to the samples; a header has only a few.
    std::uint32_t byte_rate = 0;
    std::uint64_t offset = 12;
    // At most 32 chunks are read, and none past the end of the file, so a corrupt size field
    // cannot keep the loop going.
    for (int chunk = 0; chunk < 32 && offset + 8 <= file_size; ++chunk) {
        std::array<unsigned char, 8> head{};
        if (!read_at(fd, offset, head.data(), head.size())) return {};
        const std::uint32_t size = le32(head.data() + 4);
        if (std::memcmp(head.data(), "fmt ", 4) == 0) {
            std::array<unsigned char, 12> format{};
            // The byte rate sits at offset 8 of the fmt body; a fmt chunk shorter than 12 bytes
            // gives zero length.
            if (size < format.size() || !read_at(fd, offset + 8, format.data(), format.size())) return {};
            byte_rate = le32(format.data() + 8);
        } else if (std::memcmp(head.data(), "data", 4) == 0) {
            // A data chunk that comes before any fmt chunk has no rate to divide by.
            if (byte_rate == 0) return {};
            // The rest of the file is used instead of the chunk's own size field, which may have
            // wrapped; for example 441000 bytes after the data header at 88200 bytes a second
            // gives 5000 ms.
            const std::uint64_t samples = file_size - (offset + 8);
            return std::chrono::milliseconds(samples * 1000 / byte_rate);
        }
        // Chunk bodies are padded to an even length, so a chunk of odd size is followed by one
        // extra byte.
        offset += 8 + static_cast<std::uint64_t>(size) + (size & 1);
    }
    return {};
}

}  // namespace

std::chrono::milliseconds wav_length(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    auto length = wav_length_of(fd);
    ::close(fd);
    return length;
}

void pace_upload(http::Request& request, const std::filesystem::path& recording) {
    // For example, a 60000 ms timeout and a 600000 ms recording give an answer wait of 60000 +
    // 300000 = 360000 ms. A file that is not WAV adds nothing.
    request.answer_wait = request.timeout + wav_length(recording) / 2;
}

tl::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(std::string(std::strerror(errno)));
    std::string data;
    char buffer[64 * 1024];
    // The file is read in 64 KiB pieces until read returns 0. EINTR is retried, and errno's text
    // is taken before close, which could change errno.
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string error = std::strerror(errno);
            ::close(fd);
            return tl::unexpected(std::move(error));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace korvala::providers::common
