#include "infrastructure/providers/common.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
constexpr std::size_t kMinLiteralSecret = 8;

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

void replace_all(std::string& text, std::string_view needle, std::string_view with) {
    std::size_t at = 0;
    while ((at = text.find(needle, at)) != std::string::npos) {
        text.replace(at, needle.size(), with);
        at += with.size();
    }
}

tl::unexpected<ProviderError> refused(std::string_view url) {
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
        if (parts && parts->scheme == "http") {
            const auto& host = parts->name;
            if (host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "::1") return {};
        }
    }
    return refused(url);
}

tl::expected<void, ProviderError> validate_request_url(std::string_view base, std::string_view url,
                                                       bool allow_local_http) {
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
    return "Response exceeded maximum size (" + std::to_string(http::kMaxResponseBytes / (1024 * 1024)) + "MB)";
}

std::string upload_file_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "audio.wav";
    return name;
}

std::optional<std::string> unreadable(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

tl::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(std::string(std::strerror(errno)));
    std::string data;
    char buffer[64 * 1024];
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
