/*
 * Talks to Azure OpenAI deployments for chat completion and audio transcription, authenticating
 * with either a plain API key or an OAuth2 client-credentials token. complete and transcribe both
 * build the deployment URL with resource_url first, then get a credential from get_access_token.
 * That method returns the configured key as it is, or a bearer token cached per token URL in
 * token_cache_ under cache_mutex_. Requests go through http::post, and the answer is taken from
 * the JSON reply, with an empty string when the expected field is missing. A 401, or a connection
 * error that mentions authentication, drops the cached token so that the next call fetches a new
 * one.
 */
#include "infrastructure/providers/azure_openai.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "domain/json.hpp"
#include "domain/ui_text.hpp"
#include "infrastructure/providers/common.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "infrastructure/providers/text.hpp"

namespace korvala::providers {

using domain::ChatMessage;
using domain::ProviderConfig;
using domain::ProviderErrorKind;
using domain::ProviderResult;
using domain::provider_failure;
using i18n::UiTextKey;

namespace {

// Used when the config names no api-version.
constexpr std::string_view kDefaultApiVersion = "2024-08-01-preview";
// Token lifetime in seconds, counted from when the token is stored; the reply is not read for an
// expiry.
constexpr double kTokenLifetime = 3600;
// A token stored at t=1000 gets expires_at 4600 and is reused only while now is below 4540.
constexpr double kRefreshMargin = 60;

// glib allocates the encoded text; it is copied into a std::string and then freed.
std::string base64(std::string_view data) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

std::string connection_error(std::string_view error) {
    return i18n::t_key(UiTextKey::ErrorProviderConnection, {{"provider", "Azure OpenAI"}, {"error", error}});
}

std::string transcription_error(std::string_view error) {
    return i18n::t_key(UiTextKey::ErrorProviderTranscription, {{"error", error}});
}

std::string token_error(std::string_view status_code, std::string_view detail) {
    return i18n::t_key(UiTextKey::ErrorProviderOauthTokenFailed, {{"status_code", status_code}, {"detail", detail}});
}

// Limits quoted error details to 200 bytes.
std::string cut200(std::string_view text) { return std::string(text::cut_bytes(text, 200)); }

// Reads a 2xx body whole up to the size cap; any other status ends the exchange unread.
class SuccessBodyReader : public http::Receiver {
public:
    // Returning false on a non-2xx status ends the transfer, so error bodies from the token
    // endpoint are never read.
    bool on_status(long status) override { return http::is_success(status); }
    bool on_data(std::string_view chunk) override {
        // Refuses the chunk that would pass the cap, so the body never exceeds kMaxResponseBytes.
        if (body.size() + chunk.size() > http::kMaxResponseBytes) {
            over_limit = true;
            return false;
        }
        body.append(chunk);
        return true;
    }
    std::string body;
    bool over_limit = false;
};

struct OAuthCredentials {
    std::string client_id;
    std::string client_secret;
    std::string app_key;
};

// With OAuth the configured api_key holds a JSON object: client_id and client_secret must be
// strings, and app_key is optional, left empty when it is absent or not a string.
std::optional<OAuthCredentials> read_credentials(const std::string& secret) {
    auto parsed = json::parse(secret);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& value = *parsed;
    auto id = value.find("client_id");
    auto key = value.find("client_secret");
    if (id == value.end() || !id->is_string() || key == value.end() || !key->is_string()) return std::nullopt;
    OAuthCredentials credentials{id->get<std::string>(), key->get<std::string>(), {}};
    if (auto app = value.find("app_key"); app != value.end() && app->is_string())
        credentials.app_key = app->get<std::string>();
    return credentials;
}

// Taken by value so it can be lowercased in place; "401" anywhere in the text, or "authentication"
// in any case, counts.
bool mentions_authentication(std::string message) {
    if (message.find("401") != std::string::npos) return true;
    std::transform(message.begin(), message.end(), message.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return message.find("authentication") != std::string::npos;
}

}  // namespace

double AzureOpenAiProvider::now() const {
    // An injected clock in options_ takes precedence, which lets expiry be driven without waiting.
    if (options_.clock) return options_.clock();
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    double seconds = std::chrono::duration<double>(since_epoch).count();
    // Wall-clock times before the epoch are clamped to 0.
    return seconds < 0 ? 0 : seconds;
}

std::size_t AzureOpenAiProvider::cached_token_count() const {
    std::lock_guard lock(cache_mutex_);
    return token_cache_.size();
}

void AzureOpenAiProvider::invalidate_token(const ProviderConfig& config) {
    std::lock_guard lock(cache_mutex_);
    // Removes only the entry for this config's token URL; configs without a token URL share the
    // empty-string key.
    token_cache_.erase(config.token_url.value_or(""));
}

ProviderResult<std::pair<std::string, std::optional<std::string>>> AzureOpenAiProvider::get_access_token(
    const ProviderConfig& config) {
    // Any auth_method other than "oauth2" uses api_key directly, with no app key.
    if (config.auth_method != "oauth2") return std::pair{config.api_key, std::optional<std::string>()};

    const double started = now();
    // Tokens are cached by token URL alone, so configs with the same token URL share one cached
    // token.
    const std::string cache_key = config.token_url.value_or("");
    {
        std::lock_guard lock(cache_mutex_);
        auto found = token_cache_.find(cache_key);
        // The lock is released before any network call, so a token fetch never holds other threads
        // waiting on the cache.
        if (found != token_cache_.end() && started < found->second.expires_at - kRefreshMargin) {
            const auto& token = found->second;
            return std::pair{token.access_token,
                             token.app_key.empty() ? std::optional<std::string>() : token.app_key};
        }
    }

    // Checked in order: credentials, then a token URL, then https; each failure is an
    // InvalidConfig error.
    auto credentials = read_credentials(config.api_key);
    if (!credentials)
        return provider_failure(i18n::t_key(UiTextKey::ErrorProviderOauthCredentials), std::nullopt,
                                ProviderErrorKind::InvalidConfig);
    if (!config.token_url)
        return provider_failure(i18n::t_key(UiTextKey::ErrorProviderOauthTokenUrl), std::nullopt,
                                ProviderErrorKind::InvalidConfig);
    // Only https token URLs are accepted, since the request carries the client secret in its
    // header.
    if (!config.token_url->starts_with("https://"))
        return provider_failure(i18n::t_key(UiTextKey::ErrorProviderOauthHttpsRequired), std::nullopt,
                                ProviderErrorKind::InvalidConfig);

    // Client-credentials request: id and secret joined with ":" in HTTP Basic, and the grant type
    // in the form body.
    http::Request request{*config.token_url,
                          {{"Accept", "*/*"},
                           {"Content-Type", "application/x-www-form-urlencoded"},
                           {"Authorization", "Basic " + base64(credentials->client_id + ":" + credentials->client_secret)}},
                          "grant_type=client_credentials",
                          {},
                          options_.token_timeout,
                          options_.ca_file};
    SuccessBodyReader reader;
    auto status = http::post(request, reader);
    auto redacted = [&](std::string_view text) {
        return common::redact(text, {credentials->client_secret, config.api_key});
    };
    // Failures before the read carry no status, so the redacted transport message is reported.
    if (!status && status.error().stage != http::Stage::Read)
        return provider_failure(token_error("error", cut200(redacted(status.error().message))));
    // For a Read failure the status comes from the error.
    long code = status ? *status : status.error().status;
    // A non-2xx is reported by its code alone, since SuccessBodyReader kept no body.
    if (!http::is_success(code)) return provider_failure(token_error("HTTP " + std::to_string(code), ""));
    if (!status) return provider_failure(token_error("error", cut200(redacted(status.error().message))));
    if (reader.over_limit) return provider_failure(token_error("error", common::size_limit_message()));

    auto parsed = json::parse(text::lossy_utf8(reader.body));
    if (!parsed) return provider_failure(token_error("error", cut200(redacted(parsed.error().message))));
    auto token = parsed->is_object() ? parsed->find("access_token") : parsed->end();
    // The token must be a string "access_token" in a JSON object; any other shape fails.
    if (!parsed->is_object() || token == parsed->end() || !token->is_string())
        return provider_failure(token_error("error", "missing access_token in response"));

    CachedToken entry{token->get<std::string>(), credentials->app_key, 0};
    {
        std::lock_guard lock(cache_mutex_);
        // The time is taken again after the request, so the lifetime starts when the token is
        // stored.
        const double stored = now();
        // Expired entries for every token URL are dropped on each store, which keeps the cache
        // from growing with stale URLs.
        std::erase_if(token_cache_, [&](const auto& item) { return item.second.expires_at <= stored; });
        entry.expires_at = stored + kTokenLifetime;
        token_cache_[cache_key] = entry;
    }
    return std::pair{entry.access_token, entry.app_key.empty() ? std::optional<std::string>() : entry.app_key};
}

ProviderResult<std::string> AzureOpenAiProvider::resource_url(const ProviderConfig& config,
                                                              std::string_view operation) const {
    if (!config.endpoint_url)
        return provider_failure("Azure OpenAI requires an endpoint URL", std::nullopt,
                                ProviderErrorKind::MissingEndpoint);
    // Gives "<endpoint>/openai/deployments/<model><operation>?api-version=<version>", with
    // trailing slashes trimmed from the endpoint and the default version when none is configured.
    std::string url = std::string(common::trim_trailing_slashes(*config.endpoint_url)) + "/openai/deployments/" +
                      config.model + std::string(operation) +
                      "?api-version=" + config.api_version.value_or(std::string(kDefaultApiVersion));
    // The key or token travels in a header: only over TLS or to this machine.
    if (auto checked = common::validate_request_url(*config.endpoint_url, url, true); !checked)
        return tl::unexpected(checked.error());
    return url;
}

ProviderResult<std::string> AzureOpenAiProvider::complete(std::vector<ChatMessage> messages,
                                                          const ProviderConfig& config) {
    auto url = resource_url(config, "/chat/completions");
    if (!url) return tl::unexpected(url.error());
    auto credential = get_access_token(config);
    if (!credential) return tl::unexpected(credential.error());
    const auto& [key, app_key] = *credential;

    json::Json wire = json::Json::array();
    // The system prompt goes first as a system message, and only when it is non-empty.
    if (config.system_prompt && !config.system_prompt->empty())
        wire.push_back({{"role", "system"}, {"content", *config.system_prompt}});
    for (const auto& message : messages) {
        // Roles pass through unchanged; a message with an image gets a content array with the text
        // first, then a PNG data URL.
        if (!message.image_base64) {
            wire.push_back({{"role", message.role}, {"content", message.content}});
            continue;
        }
        json::Json parts = json::Json::array();
        parts.push_back({{"type", "text"}, {"text", message.content}});
        parts.push_back(
            {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + *message.image_base64}}}});
        wire.push_back({{"role", message.role}, {"content", std::move(parts)}});
    }
    json::Json body{{"model", config.model}, {"messages", std::move(wire)}, {"temperature", config.temperature},
                    {"stream", false}};
    // The app key is sent in the "user" field as compact JSON text holding an "appkey" member.
    if (app_key) body["user"] = json::dump_compact(json::Json{{"appkey", *app_key}});

    // The key or the OAuth token travels in the api-key header in both modes.
    http::Request request{*url,
                          {{"api-key", key}, {"Content-Type", "application/json"}},
                          json::dump_compact_sized(body),
                          {},
                          options_.timeout,
                          options_.ca_file};
    http::BodyCollector collector;
    auto status = http::post(request, collector);
    const bool oauth = config.auth_method == "oauth2";
    auto redacted = [&](std::string_view text) { return common::redact(text, {key, config.api_key}); };

    if (!status && status.error().stage != http::Stage::Read) {
        // A transport failure that mentions authentication drops the cached token, like a 401
        // below.
        if (oauth && mentions_authentication(status.error().message)) invalidate_token(config);
        return provider_failure(connection_error(cut200(redacted(status.error().message))));
    }
    long code = status ? *status : status.error().status;
    // Only with OAuth; a key-based 401 has no cached token to drop.
    if (code == 401 && oauth) invalidate_token(config);
    if (!http::is_success(code)) {
        // The body is quoted only when the read completed; after a Read failure the detail stays
        // empty.
        std::string detail = status ? cut200(redacted(text::lossy_utf8(collector.body()))) : std::string();
        return provider_failure(connection_error("HTTP " + std::to_string(code) + ": " + detail));
    }
    // A 2xx whose read failed part-way.
    if (!status) return provider_failure(connection_error(redacted(status.error().message)));
    if (collector.over_limit()) return provider_failure(connection_error(common::size_limit_message()));

    auto parsed = json::parse(text::lossy_utf8(collector.body()));
    if (!parsed) return provider_failure(connection_error(parsed.error().message));
    const auto& value = *parsed;
    // Takes choices[0].message.content; any other shape gives an empty answer rather than an
    // error.
    if (value.is_object() && value.contains("choices") && value["choices"].is_array() && !value["choices"].empty()) {
        const auto& first = value["choices"][0];
        if (first.is_object() && first.contains("message") && first["message"].is_object()) {
            const auto& message = first["message"];
            if (message.contains("content") && message["content"].is_string())
                return message["content"].get<std::string>();
        }
    }
    return std::string();
}

ProviderResult<std::string> AzureOpenAiProvider::transcribe(const std::filesystem::path& audio_path,
                                                            const ProviderConfig& config) {
    auto url = resource_url(config, "/audio/transcriptions");
    if (!url) return tl::unexpected(url.error());
    auto credential = get_access_token(config);
    if (!credential) return tl::unexpected(credential.error());
    const std::string& key = credential->first;

    // Checked after the token fetch, so an unreadable file can still cost a token request.
    if (auto error = common::unreadable(audio_path))
        return provider_failure(transcription_error("Failed to read audio file: " + *error));

    http::Request request{*url, {{"api-key", key}}, {}, {}, options_.timeout, options_.ca_file};
    common::pace_upload(request, audio_path);
    // Multipart form: the model name, the file as octet-stream under its upload name, then
    // language and prompt only when they are non-empty.
    request.form.push_back({"model", config.model, std::nullopt, std::nullopt});
    request.form.push_back({"file", {}, common::upload_file_name(audio_path), std::string("application/octet-stream"),
                            audio_path.string()});
    if (config.language && !config.language->empty())
        request.form.push_back({"language", *config.language, std::nullopt, std::nullopt});
    if (config.prompt && !config.prompt->empty())
        request.form.push_back({"prompt", *config.prompt, std::nullopt, std::nullopt});

    http::BodyCollector collector;
    auto status = http::post(request, collector);
    auto redacted = [&](std::string_view text) { return common::redact(text, {key, config.api_key}); };
    // Error handling follows complete, except that no token is invalidated here.
    if (!status && status.error().stage != http::Stage::Read)
        return provider_failure(transcription_error(cut200(redacted(status.error().message))));
    long code = status ? *status : status.error().status;
    if (!http::is_success(code)) {
        std::string detail = status ? cut200(redacted(text::lossy_utf8(collector.body()))) : std::string();
        return provider_failure(transcription_error("HTTP " + std::to_string(code) + ": " + detail));
    }
    if (!status) return provider_failure(transcription_error(redacted(status.error().message)));
    if (collector.over_limit()) return provider_failure(transcription_error(common::size_limit_message()));

    auto parsed = json::parse(text::lossy_utf8(collector.body()));
    if (!parsed) return provider_failure(transcription_error(parsed.error().message));
    // Reads the top-level "text" string; any other shape gives an empty transcript.
    if (parsed->is_object() && parsed->contains("text") && (*parsed)["text"].is_string())
        return (*parsed)["text"].get<std::string>();
    return std::string();
}

}  // namespace korvala::providers
