/*
 * Implements OpenAI-style chat completion and audio transcription over the shared HTTP client. The
 * few JSON shapes read back are registered as record schemas for json::read. complete collects the
 * whole streamed body in memory, up to the size limit, and only then parses it line by line with
 * parse_stream. transcribe uploads the recording as a multipart form whose file part is read from
 * disk as the request goes out, and expects a JSON reply with "text". URLs come from the
 * configured endpoint or a built-in base. Error texts are redacted of the API key before they are
 * logged or returned.
 */
#include "infrastructure/providers/openai_compat.hpp"

#include <spdlog/spdlog.h>

#include "domain/json_parse.hpp"
#include "domain/json_read.hpp"
#include "infrastructure/providers/sse.hpp"
#include "infrastructure/providers/text.hpp"
#include "infrastructure/providers/vendors.hpp"

namespace korvala::providers::openai_compat {
namespace {

// These mirror only the part of a stream event that feeds the answer: choices[0].delta.content.
struct SseDelta {
    std::optional<std::string> content;
};
struct SseChoice {
    SseDelta delta;
};
struct SseChunk {
    std::vector<SseChoice> choices;
};
struct TranscriptionResponse {
    std::string text;
};

}  // namespace
}  // namespace korvala::providers::openai_compat

namespace korvala::json {
namespace oc = providers::openai_compat;

// Each schema is a function-local static, built once on first use. An optional field left absent
// stays nullopt.
template <>
struct RecordTraits<oc::SseDelta> {
    static const RecordSchema<oc::SseDelta>& schema() {
        static const RecordSchema<oc::SseDelta> s{"SseDelta", {optional("content", &oc::SseDelta::content)}};
        return s;
    }
};
template <>
struct RecordTraits<oc::SseChoice> {
    static const RecordSchema<oc::SseChoice>& schema() {
        static const RecordSchema<oc::SseChoice> s{"SseChoice", {required("delta", &oc::SseChoice::delta)}};
        return s;
    }
};
// "choices" and "delta" are required, so an event lacking either fails to read and parse_stream
// skips it.
template <>
struct RecordTraits<oc::SseChunk> {
    static const RecordSchema<oc::SseChunk>& schema() {
        static const RecordSchema<oc::SseChunk> s{"SseChunk", {required("choices", &oc::SseChunk::choices)}};
        return s;
    }
};
// A reply without "text" makes transcribe report a parse failure.
template <>
struct RecordTraits<oc::TranscriptionResponse> {
    static const RecordSchema<oc::TranscriptionResponse>& schema() {
        static const RecordSchema<oc::TranscriptionResponse> s{"TranscriptionResponse",
                                                              {required("text", &oc::TranscriptionResponse::text)}};
        return s;
    }
};

}  // namespace korvala::json

namespace korvala::providers {

using domain::ChatMessage;
using domain::ProviderConfig;
using domain::ProviderResult;
using domain::provider_failure;

namespace openai_compat {

ProviderResult<std::string> endpoint_url(const std::optional<std::string>& configured, std::string_view path,
                                         std::string_view builtin_base) {
    // Any engaged `configured` replaces the built-in base, and the path is always appended: a base
    // ending "/v1/" plus "/chat/completions" gives "…/v1/chat/completions".
    std::string_view base = configured ? std::string_view(*configured) : builtin_base;
    std::string url = std::string(common::trim_trailing_slashes(base)) + std::string(path);
    if (auto checked = common::validate_request_url(base, url, true); !checked)
        return tl::unexpected(checked.error());
    return url;
}

std::string redact_secrets(std::string_view text) { return common::redact_secrets(text); }

// A 2xx status yields an empty success. Otherwise the body is redacted of the key first, then cut
// to 200 characters.
tl::expected<void, domain::ProviderError> check_status(long status, std::string_view body, std::string_view api_key) {
    if (http::is_success(status)) return {};
    std::string detail(text::cut_chars(common::redact(body, {api_key}), 200));
    return provider_failure("OpenAI API Error (" + std::to_string(status) + "): " + detail);
}

json::Json message_object(const ChatMessage& message) {
    // A plain text message keeps a string "content". With an image or audio attached, content
    // becomes an array of parts.
    if (!message.image_base64 && !message.audio_base64) {
        return json::Json{{"role", message.role}, {"content", message.content}};
    }
    json::Json parts = json::Json::array();
    // The text part always comes first, then the image as a PNG data URL, then the audio with its
    // format. A message with only an image gives two parts.
    parts.push_back({{"type", "text"}, {"text", message.content}});
    if (message.image_base64) {
        parts.push_back(
            {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + *message.image_base64}}}});
    }
    if (message.audio_base64) {
        parts.push_back({{"type", "input_audio"},
                         {"input_audio", {{"data", *message.audio_base64}, {"format", message.audio_format}}}});
    }
    return json::Json{{"role", message.role}, {"content", std::move(parts)}};
}

Result<std::string> parse_stream(std::string_view body, std::stop_token stop) {
    std::string answer;
    std::string scratch;
    const json::ParseOptions options{stop, true, {}};
    bool stopped = false;
    sse::for_each_line(body, [&](std::string_view raw) {
        // The stop is checked before each line, so a long body stops parsing between events.
        if (stop.stop_requested()) {
            stopped = true;
            return false;
        }
        auto payload = sse::data_payload(sse::as_text(raw, scratch));
        // "[DONE]" does not end the stream: later events still count.
        if (!payload || *payload == "[DONE]") return true;
        // Parse and schema read are chained, and a failure at either step just drops that line.
        auto chunk = json::parse(*payload, options).and_then([](const json::Json& v) { return json::read<SseChunk>(v); });
        if (chunk && !chunk->choices.empty() && chunk->choices.front().delta.content)
            answer += *chunk->choices.front().delta.content;
        return true;
    });
    // A stop fails the call even when some answer was already gathered.
    if (stopped || stop.stop_requested()) return fail("the program is stopping");
    if (!text::join_surrogate_halves(answer)) return fail(std::string(text::unpaired_surrogate_detail()));
    return answer;
}

}  // namespace openai_compat

namespace {

std::vector<http::Header> auth_headers(const ProviderConfig& config) {
    std::vector<http::Header> headers;
    // With an empty key no Authorization header is sent at all.
    if (!config.api_key.empty()) headers.push_back({"Authorization", "Bearer " + config.api_key});
    return headers;
}

// Logged with 300 characters, returned with 200, both redacted first.
domain::ProviderError send_failure(std::string_view log_prefix, std::string_view text_prefix,
                                   const std::string& error, const ProviderConfig& config) {
    // Redacting before both cuts keeps the key out of the log as well as the returned text.
    std::string redacted = common::redact(error, {config.api_key});
    spdlog::error("{}{}", log_prefix, text::cut_chars(redacted, 300));
    return domain::ProviderError{std::string(text_prefix) + std::string(text::cut_chars(redacted, 200)), std::nullopt,
                                 domain::ProviderErrorKind::RequestFailed};
}

// The configured endpoint, else the built-in base, which is OpenAI's: a
// service without a base of its own must not send its key there.
ProviderResult<std::string> request_url(const ClientOptions& options, const ProviderConfig& config,
                                        std::string_view path) {
    // A service flagged as needing its own endpoint gets MissingEndpoint instead of falling back
    // to OpenAI's base.
    if (!config.endpoint_url && options.endpoint_required_by)
        return provider_failure(*options.endpoint_required_by + " requires an endpoint URL", std::nullopt,
                                domain::ProviderErrorKind::MissingEndpoint);
    return openai_compat::endpoint_url(config.endpoint_url, path,
                                       options.base_url ? *options.base_url : vendors::kOpenAiBaseUrl);
}

}  // namespace

ProviderResult<std::string> OpenAiCompatProvider::complete(std::vector<ChatMessage> messages,
                                                           const ProviderConfig& config) {
    auto url = request_url(options_, config, "/chat/completions");
    if (!url) return tl::unexpected(url.error());

    json::Json wire = json::Json::array();
    // An engaged system prompt is sent even when empty.
    if (config.system_prompt) wire.push_back({{"role", "system"}, {"content", *config.system_prompt}});
    for (const auto& message : messages) wire.push_back(openai_compat::message_object(message));
    json::Json body{{"model", config.model}, {"messages", std::move(wire)}, {"temperature", config.temperature},
                    {"stream", true}};

    http::Request request{*url, auth_headers(config), json::dump_compact_sized(body), {}, options_.timeout,
                          options_.ca_file};
    request.headers.push_back({"Content-Type", "application/json"});

    // The whole stream is held in memory before parsing. A 2xx body past the limit is reported
    // through over_limit().
    http::BodyCollector collector(http::kMaxResponseBytes);
    auto status = http::post(request, collector);
    if (!status) {
        const auto& failure = status.error();
        switch (failure.stage) {
            // A chat request carries no form, so Setup and Form share one message. Only Send
            // failures go through send_failure and are logged.
            case http::Stage::Setup:
            case http::Stage::Form:
                return provider_failure("Failed to create HTTP client: " + failure.message);
            case http::Stage::Send:
                return tl::unexpected(
                    send_failure("[OpenAI:chat] request failed: ", "OpenAI connection failed: ", failure.message, config));
            case http::Stage::Read:
                return provider_failure("Failed to read response: " + common::redact(failure.message, {config.api_key}));
        }
    }
    if (!http::is_success(*status)) {
        // check_status always returns an error for a non-2xx status, so taking .error() here is
        // sound.
        return tl::unexpected(
            openai_compat::check_status(*status, text::lossy_utf8(collector.body()), config.api_key).error());
    }
    // Checked after the status, so an oversized error reply still reports the API error.
    if (collector.over_limit()) return provider_failure(common::size_limit_message());

    std::string raw = collector.take_body();
    // Valid UTF-8 is moved without a copy. Lossy decoding may change the size, hence the limit is
    // checked again below.
    std::string decoded = text::is_valid_utf8(raw) ? std::move(raw) : text::lossy_utf8(raw);
    if (decoded.size() > http::kMaxResponseBytes) return provider_failure(common::size_limit_message());
    auto answer = openai_compat::parse_stream(decoded, request.stop);
    if (!answer) return provider_failure("Failed to read response: " + answer.error().message);
    return std::move(*answer);
}

ProviderResult<std::string> OpenAiCompatProvider::transcribe(const std::filesystem::path& audio_path,
                                                             const ProviderConfig& config) {
    auto url = request_url(options_, config, "/audio/transcriptions");
    if (!url) return tl::unexpected(url.error());

    // Checked up front so an unreadable recording gets its own message before any request is
    // built.
    if (auto error = common::unreadable(audio_path)) return provider_failure("Failed to read audio file: " + *error);

    http::Request request{*url, auth_headers(config), {}, {}, options_.timeout, options_.ca_file};
    common::pace_upload(request, audio_path);
    request.form.push_back({"model", config.model, std::nullopt, std::nullopt});
    // The file part has no data: file_path makes the client read the recording from disk while
    // sending.
    request.form.push_back({"file", {}, common::upload_file_name(audio_path), std::string("application/octet-stream"),
                            audio_path.string()});
    // language and prompt parts are added only when configured.
    if (config.language) request.form.push_back({"language", *config.language, std::nullopt, std::nullopt});
    if (config.prompt) request.form.push_back({"prompt", *config.prompt, std::nullopt, std::nullopt});

    http::BodyCollector collector;
    auto status = http::post(request, collector);
    if (!status) {
        const auto& failure = status.error();
        switch (failure.stage) {
            case http::Stage::Setup:
                return provider_failure("Failed to create HTTP client: " + failure.message);
            case http::Stage::Form:
                return provider_failure("Failed to build multipart form: " + failure.message);
            case http::Stage::Send:
                return tl::unexpected(send_failure("[OpenAI:transcribe] request failed: ", "Transcription failed: ",
                                                   failure.message, config));
            case http::Stage::Read:
                return provider_failure("Failed to read transcription response: " +
                                        common::redact(failure.message, {config.api_key}));
        }
    }
    std::string body = text::lossy_utf8(collector.body());
    // The status is checked before over_limit, so a non-2xx reply reports its first 64 KiB of
    // detail.
    if (auto checked = openai_compat::check_status(*status, body, config.api_key); !checked)
        return tl::unexpected(checked.error());
    // A 2xx body past the limit would be truncated JSON, so it is refused before parsing.
    if (collector.over_limit()) return provider_failure(common::size_limit_message());

    auto parsed = json::parse(body).and_then([](const json::Json& value) { return json::read<openai_compat::TranscriptionResponse>(value); });
    if (!parsed) return provider_failure("Failed to parse transcription response: " + parsed.error().message);
    return parsed->text;
}

}  // namespace korvala::providers
