#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "domain/ai_provider.hpp"
#include "infrastructure/providers/http_client.hpp"

// Rules every provider client shares.
namespace korvala::providers {

// Construction-time settings of a client. The program uses the defaults;
// tests point `base_url` at a loopback fake and trust its CA via `ca_file`.
struct ClientOptions {
    std::optional<std::string> base_url;  // replaces the service's built-in base URL
    std::optional<std::string> ca_file;
    std::chrono::milliseconds timeout{60'000};
    // Set (to the service's display name) for a service that has no base URL of
    // its own: without a configured endpoint a call then fails before any
    // request, rather than sending the key to the client's built-in base.
    std::optional<std::string> endpoint_required_by{};
};

namespace common {

using domain::ProviderError;
using domain::ProviderResult;

// "https://" URLs pass; with `allow_local_http` so does plain "http://" to
// localhost, 127.0.0.1, 0.0.0.0 or ::1, the host being the one libcurl will
// connect to. Otherwise an InvalidConfig error that shows the URL.
tl::expected<void, ProviderError> validate_endpoint_url(std::string_view url, bool allow_local_http);

// The rule for both the configured base and the URL actually requested
// (the error always shows the base).
tl::expected<void, ProviderError> validate_request_url(std::string_view base, std::string_view url,
                                                       bool allow_local_http);

// `url` without its trailing "/" characters.
std::string_view trim_trailing_slashes(std::string_view url);

// Every match of the key, bearer-token, access_token and Authorization
// patterns replaced by "[REDACTED]".
std::string redact_secrets(std::string_view text);

// The same, after replacing the given secrets themselves (those of at least
// eight bytes) wherever they occur.
std::string redact(std::string_view text, std::initializer_list<std::string_view> secrets);

// "Response exceeded maximum size (10MB)".
std::string size_limit_message();

// Name a file is uploaded under: its own, or "audio.wav" when that is not UTF-8.
std::string upload_file_name(const std::filesystem::path& path);

// The file's bytes, or the error's text.
tl::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// The error's text when the file cannot be opened for reading; none when it can.
std::optional<std::string> unreadable(const std::filesystem::path& path);

// How long a WAV file plays: the file's size past the header at the byte rate
// the header gives (its own sizes may have wrapped); zero for anything else.
std::chrono::milliseconds wav_length(const std::filesystem::path& path);

// A recording's upload with `timeout` for a silence while it goes out, and
// as long again plus half the recording's length for the transcript: a
// server takes longer over a longer recording.
void pace_upload(http::Request& request, const std::filesystem::path& recording);

}  // namespace common
}  // namespace korvala::providers
