/*
 * Sends a chat to a streaming content-generation endpoint and reads the whole reply once the
 * transfer is complete. complete builds the URL and JSON body, posts it through http::post into a
 * size-capped BodyCollector, and turns each kind of failure into a message with the key redacted.
 * It then hands the decoded body to extract_text. That function first parses the body as one JSON
 * array, collecting text as each element finishes, and if that parse fails it re-reads the body
 * one line at a time; both paths gather text through append_candidate_text.
 */
#include "infrastructure/providers/google.hpp"

#include "domain/json_parse.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "infrastructure/providers/sse.hpp"
#include "infrastructure/providers/text.hpp"
#include "infrastructure/providers/vendors.hpp"

namespace korvala::providers {

using domain::ChatMessage;
using domain::ProviderConfig;
using domain::ProviderResult;

namespace google {

// A value of the wrong shape at any level is skipped rather than treated as an error, so an
// element that holds no text parts simply adds nothing.
void append_candidate_text(const json::Json& response, std::string& answer) {
    if (!response.is_object()) return;
    auto candidates = response.find("candidates");
    if (candidates == response.end() || !candidates->is_array()) return;
    for (const auto& candidate : *candidates) {
        if (!candidate.is_object()) continue;
        auto content = candidate.find("content");
        if (content == candidate.end() || !content->is_object()) continue;
        auto parts = content->find("parts");
        if (parts == content->end() || !parts->is_array()) continue;
        for (const auto& part : *parts) {
            if (!part.is_object()) continue;
            auto text = part.find("text");
            if (text != part.end() && text->is_string()) answer += text->get_ref<const std::string&>();
        }
    }
}

// For example, a 500-byte body becomes at most its first 200 bytes, ending on a character
// boundary, followed by "...".
std::string truncate_error_body(std::string_view body) {
    if (body.size() <= 200) return std::string(body);
    return std::string(text::cut_bytes(body, 200)) + "...";
}

Result<std::string> extract_text(std::string_view body, std::stop_token stop) {
    std::string answer;
    // Each element of the array is taken and dropped as soon as it is
    // complete, so a large reply never sits in memory as one tree.
    json::ParseOptions options{stop, true, [&answer](json::Json& element) { append_candidate_text(element, answer); }};
    auto whole = json::parse(body, options);
    // On a parse failure, or on a top level that is not an array, the text collected so far is
    // discarded so the line pass cannot count it twice. Each line is then parsed as a whole value,
    // without the per-element callback.
    if (!whole || !whole->is_array()) {
        answer.clear();
        options.on_element = nullptr;
        // A reply cut off inside the array still yields its complete lines.
        sse::for_each_line(body, [&](std::string_view raw) {
            auto line = text::trim(raw);
            // Lines that hold only array brackets or a comma carry no object and are skipped. The
            // callback's result tells whether a stop has been requested.
            if (line.empty() || line == "[" || line == "]" || line == ",") return !stop.stop_requested();
            // A comma between array elements ends the line, and it is removed so the line parses
            // as one object.
            if (line.back() == ',') line.remove_suffix(1);
            if (auto value = json::parse(line, options)) append_candidate_text(*value, answer);
            return !stop.stop_requested();
        });
    }
    // The stop is checked after parsing, so a stop gives an error even when some text was already
    // gathered.
    if (stop.stop_requested()) return fail("the program is stopping");
    if (!text::join_surrogate_halves(answer)) return fail(std::string(text::unpaired_surrogate_detail()));
    return answer;
}

}  // namespace google

ProviderResult<std::string> GoogleProvider::complete(std::vector<ChatMessage> messages,
                                                     const ProviderConfig& config) {
    // Every error this method builds itself is RequestFailed and tagged "google"; errors from the
    // URL check are returned with their own kind.
    auto fail = [](std::string message) {
        return tl::unexpected(
            domain::ProviderError{std::move(message), std::string("google"), domain::ProviderErrorKind::RequestFailed});
    };
    // The config's endpoint takes priority, then the client's base_url, then the built-in base.
    std::string_view base = config.endpoint_url ? std::string_view(*config.endpoint_url)
                            : options_.base_url ? std::string_view(*options_.base_url)
                                                : vendors::kGeminiBaseUrl;
    std::string url =
        std::string(common::trim_trailing_slashes(base)) + "/models/" + config.model + ":streamGenerateContent";
    // false here: plain http is refused even for localhost.
    if (auto checked = common::validate_request_url(base, url, false); !checked) return tl::unexpected(checked.error());

    json::Json contents = json::Json::array();
    for (const auto& message : messages) {
        json::Json parts = json::Json::array();
        // An image part, always labelled PNG, goes before the message's text in the same list of
        // parts.
        if (message.image_base64)
            parts.push_back({{"inline_data", {{"mime_type", "image/png"}, {"data", *message.image_base64}}}});
        parts.push_back({{"text", message.content}});
        // Any role other than "user", a system role included, is sent as "model"; the system
        // prompt goes separately in system_instruction.
        contents.push_back({{"role", message.role == "user" ? "user" : "model"}, {"parts", std::move(parts)}});
    }
    json::Json body{{"contents", std::move(contents)},
                    {"generationConfig", {{"temperature", config.temperature}, {"maxOutputTokens", 4096}}}};
    // An empty system prompt is left out rather than sent as an empty part.
    if (config.system_prompt && !config.system_prompt->empty()) {
        json::Json parts = json::Json::array();
        parts.push_back({{"text", *config.system_prompt}});
        body["system_instruction"] = {{"parts", std::move(parts)}};
    }

    http::Request request{url,
                          {{"x-goog-api-key", config.api_key}, {"Content-Type", "application/json"}},
                          json::dump_compact_sized(body),
                          {},
                          options_.timeout,
                          options_.ca_file};
    http::BodyCollector collector(http::kMaxResponseBytes);
    auto status = http::post(request, collector);
    auto redacted = [&](std::string_view text) { return common::redact(text, {config.api_key}); };

    if (!status) {
        const auto& failure = status.error();
        // A failure before the body was read shows the redacted transport message. A read failure
        // after a non-success status shows only the status, because the body is incomplete.
        if (failure.stage != http::Stage::Read)
            return fail("Google Gemini connection error: " + google::truncate_error_body(redacted(failure.message)));
        if (!http::is_success(failure.status))
            return fail("Google Gemini API error (" + std::to_string(failure.status) + "): (response unreadable)");
        return fail("Google Gemini: failed to read response body: " +
                    google::truncate_error_body(redacted(failure.message)));
    }
    if (!http::is_success(*status)) {
        // An error body is decoded lossily, has the key and secret patterns redacted, and is then
        // cut to 200 bytes.
        std::string detail = google::truncate_error_body(redacted(text::lossy_utf8(collector.body())));
        return fail("Google Gemini API error (" + std::to_string(*status) + "): " + detail);
    }
    // The collector sets over_limit only for a success status, so this check belongs after the
    // status test.
    if (collector.over_limit()) return fail(common::size_limit_message());
    std::string raw = collector.take_body();
    std::string decoded = text::is_valid_utf8(raw) ? std::move(raw) : text::lossy_utf8(raw);
    // The size is checked again after decoding, because the lossy decode can change the text's
    // size.
    if (decoded.size() > http::kMaxResponseBytes) return fail(common::size_limit_message());

    auto answer = google::extract_text(decoded, request.stop);
    if (!answer) return fail("Google Gemini: failed to read response body: " + answer.error().message);
    // A reply whose parts hold no text is reported as an error, never returned as an empty answer.
    if (answer->empty()) return fail("Google Gemini: response contained no text content");
    return std::move(*answer);
}

}  // namespace korvala::providers
