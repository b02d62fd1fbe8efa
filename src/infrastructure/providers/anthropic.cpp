/*
 * Sends a chat to the Anthropic Messages API as a streaming request and builds the answer from its
 * server-sent events. complete makes the URL with messages_url, turns each ChatMessage into a wire
 * message, and posts it with a StreamReceiver. The receiver sends error-status bodies to a
 * BodyCollector and success bodies to StreamParser, which splits them into lines and appends the
 * text of each text_delta. After the post, complete checks in order for a transport failure, an
 * HTTP error, the size cap, a stop request and a surrogate decoding problem, and turns each into a
 * ProviderError.
 */
#include "infrastructure/providers/anthropic.hpp"

#include "domain/json_parse.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "infrastructure/providers/text.hpp"
#include "infrastructure/providers/vendors.hpp"

namespace korvala::providers {

using domain::ChatMessage;
using domain::ProviderConfig;
using domain::ProviderResult;

namespace anthropic {

// Every error from this provider has kind RequestFailed and provider "anthropic", whatever the
// cause.
domain::ProviderError provider_error(std::string message) {
    return domain::ProviderError{std::move(message), std::string("anthropic"), domain::ProviderErrorKind::RequestFailed};
}

ProviderResult<std::string> messages_url(const std::optional<std::string>& endpoint, std::string_view builtin_base) {
    if (!endpoint) return std::string(common::trim_trailing_slashes(builtin_base)) + "/v1/messages";
    std::string url = endpoint->ends_with("/messages")
                          ? *endpoint
                          : std::string(common::trim_trailing_slashes(*endpoint)) + "/v1/messages";
    if (auto checked = common::validate_request_url(*endpoint, url, false); !checked)
        return tl::unexpected(checked.error());
    return url;
}

bool StreamParser::feed(std::string_view chunk) {
    // Once the stream has ended, later chunks are ignored and feed keeps returning false, which
    // makes the receiver stop reading.
    if (ended_) return false;
    // The callback returns false as soon as a line ends the stream, so no text after an end marker
    // is added.
    lines_.feed(chunk, [this](std::string_view raw) {
        if (!handle_line(raw)) ended_ = true;
        return !ended_;
    });
    return !ended_;
}

bool StreamParser::handle_line(std::string_view raw) {
    // as_text uses scratch_ as its buffer; lines without a data payload are skipped and do not end
    // the stream.
    auto payload = sse::data_payload(sse::as_text(raw, scratch_));
    if (!payload) return true;
    if (*payload == "[DONE]") return false;
    // Parsing gives up at the stop token; a payload that fails to parse or is not an object is
    // ignored rather than ending the stream.
    auto parsed = json::parse(*payload, {stop_, true, {}});
    if (!parsed || !parsed->is_object()) return true;
    const auto& event = *parsed;
    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return true;
    const auto& name = type->get_ref<const std::string&>();
    // message_stop ends the stream like "[DONE]"; every other event type except
    // content_block_delta is passed over.
    if (name == "message_stop") return false;
    if (name != "content_block_delta") return true;
    auto delta = event.find("delta");
    if (delta == event.end() || !delta->is_object()) return true;
    auto delta_type = delta->find("type");
    auto text = delta->find("text");
    // Only deltas of type text_delta with a string text add to the answer.
    if (delta_type != delta->end() && *delta_type == "text_delta" && text != delta->end() && text->is_string())
        answer_ += text->get_ref<const std::string&>();
    return true;
}

// Moves the answer out and leaves answer_ empty; surrogate halves split across deltas are joined
// here, and one unpaired half fails the whole answer.
Result<std::string> StreamParser::take_answer() {
    std::string answer = std::move(answer_);
    if (!text::join_surrogate_halves(answer)) return fail(std::string(text::unpaired_surrogate_detail()));
    return answer;
}

}  // namespace anthropic

namespace {

json::Json message_object(const ChatMessage& message) {
    // Every role other than "user" is sent as "assistant".
    std::string role = message.role == "user" ? "user" : "assistant";
    // With an image, content becomes a list of blocks: the image as base64 PNG first, then the
    // text.
    if (!message.image_base64) return json::Json{{"role", role}, {"content", message.content}};
    json::Json blocks = json::Json::array();
    blocks.push_back({{"type", "image"},
                      {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", *message.image_base64}}}});
    blocks.push_back({{"type", "text"}, {"text", message.content}});
    return json::Json{{"role", role}, {"content", std::move(blocks)}};
}

// Error bodies are kept (their start); a 2xx body goes through the parser,
// and reading stops once the stream ends or passes the size limit.
class StreamReceiver : public http::Receiver {
public:
    explicit StreamReceiver(std::stop_token stop) : parser(std::move(stop)) {}
    bool on_status(long status) override {
        // Returns true for every status, so an error body is still read for its message.
        success = http::is_success(status);
        return true;
    }
    bool on_data(std::string_view chunk) override {
        // Error bodies go to the collector and never count toward the size cap below.
        if (!success) return errors.on_data(chunk);
        total += chunk.size();
        // Bytes are counted across all chunks; past kMaxResponseBytes the read stops and
        // over_limit makes complete report the size limit.
        if (total > http::kMaxResponseBytes) {
            over_limit = true;
            return false;
        }
        return parser.feed(chunk);
    }

    bool success = false;
    bool over_limit = false;
    std::size_t total = 0;
    http::BodyCollector errors;
    anthropic::StreamParser parser;
};

}  // namespace

ProviderResult<std::string> AnthropicProvider::complete(std::vector<ChatMessage> messages,
                                                        const ProviderConfig& config) {
    auto url = anthropic::messages_url(config.endpoint_url,
                                       options_.base_url ? *options_.base_url : vendors::kAnthropicBaseUrl);
    if (!url) return tl::unexpected(url.error());

    json::Json wire = json::Json::array();
    for (const auto& message : messages) wire.push_back(message_object(message));
    // The system prompt goes in the top-level "system" field, as an empty string when unset.
    json::Json body{{"model", config.model},
                    {"messages", std::move(wire)},
                    {"system", config.system_prompt.value_or("")},
                    {"max_tokens", 4096},
                    {"stream", true}};
    http::Request request{*url,
                          {{"x-api-key", config.api_key},
                           {"anthropic-version", "2023-06-01"},
                           {"content-type", "application/json"}},
                          json::dump_compact_sized(body),
                          {},
                          options_.timeout,
                          options_.ca_file};

    // The parser shares the request's stop token, so a stop request also interrupts event parsing.
    StreamReceiver receiver(request.stop);
    receiver.errors.on_status(0);  // it only ever sees error bodies
    auto status = http::post(request, receiver);
    // Keeps the API key out of every error text built below.
    auto redacted = [&](std::string_view text) { return common::redact(text, {config.api_key}); };
    auto fail = [](std::string message) { return tl::unexpected(anthropic::provider_error(std::move(message))); };

    if (!status) {
        const auto& failure = status.error();
        switch (failure.stage) {
            // Setup and Form failures mean nothing was sent.
            case http::Stage::Setup:
            case http::Stage::Form:
                return fail("Failed to create HTTP client: " + failure.message);
            case http::Stage::Send:
                // Transport messages are redacted and cut to 200 bytes.
                return fail("Anthropic connection error: " + std::string(text::cut_bytes(redacted(failure.message), 200)));
            case http::Stage::Read:
                // A Read failure on an error status reports only the status, since the body did
                // not arrive whole.
                if (!http::is_success(failure.status))
                    return fail("Anthropic API error " + http::status_text(failure.status) + ": (response unreadable)");
                return fail("Stream error: " + redacted(failure.message));
        }
    }
    // Checked before over_limit, so an HTTP error is reported with its status even when a cap was
    // involved.
    if (!http::is_success(*status)) {
        std::string detail(text::cut_bytes(redacted(text::lossy_utf8(receiver.errors.body())), 200));
        return fail("Anthropic API error " + http::status_text(*status) + ": " + detail);
    }
    if (receiver.over_limit) return fail(common::size_limit_message());
    // Checked after the size cap and before taking the answer, so a stream cut short by stopping
    // is never returned as a partial answer.
    if (request.stop.stop_requested()) return fail("Stream error: the program is stopping");
    auto answer = receiver.parser.take_answer();
    if (!answer) return fail("Stream error: " + answer.error().message);
    return std::move(*answer);
}

}  // namespace korvala::providers
