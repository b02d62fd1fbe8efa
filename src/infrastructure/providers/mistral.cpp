/*
 * Sends a chat to the Mistral chat-completions URL as a streamed request and joins the streamed
 * deltas into one answer. chat_url picks the URL, and complete builds the JSON body and posts it
 * through a StreamReceiver. That receiver routes body bytes by status: a 2xx stream goes into
 * StreamParser as it arrives, and any other status goes into a BodyCollector for the error detail.
 * After the post, finish must run before take_answer so that a last line without "\n" is still
 * read. Failure texts have the API key redacted.
 */
#include "infrastructure/providers/mistral.hpp"

#include "domain/json_parse.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "infrastructure/providers/text.hpp"
#include "infrastructure/providers/vendors.hpp"

namespace korvala::providers {

using domain::ChatMessage;
using domain::ProviderConfig;
using domain::ProviderResult;

namespace mistral {

// An endpoint ending "…/v1/chat/completions" is kept as is, while "…/api/" becomes
// "…/api/v1/chat/completions". The built-in base returns before the check below runs.
ProviderResult<std::string> chat_url(const std::optional<std::string>& endpoint, std::string_view builtin_base) {
    constexpr std::string_view path = "/v1/chat/completions";
    if (!endpoint || endpoint->empty())
        return std::string(common::trim_trailing_slashes(builtin_base)) + std::string(path);
    std::string url = endpoint->ends_with("/chat/completions")
                          ? *endpoint
                          : std::string(common::trim_trailing_slashes(*endpoint)) + std::string(path);
    if (auto checked = common::validate_request_url(*endpoint, url, false); !checked)
        return tl::unexpected(checked.error());
    return url;
}

bool StreamParser::feed(std::string_view chunk) {
    // Once the limit is crossed every later chunk is refused at once, which makes http::post stop
    // the exchange.
    if (over_limit_) return false;
    // lines_ hands each complete line to handle_line, and a false from it (the limit crossed) ends
    // reading here.
    if (!lines_.feed(chunk, [this](std::string_view raw) { return handle_line(raw); })) return false;
    // The unfinished line counts as it grows: once it takes the sum past the
    // limit no ending brings it back under, so it is never kept whole.
    if (total_ + sse::strip_cr(lines_.rest()).size() > http::kMaxResponseBytes) {
        over_limit_ = true;
        return false;
    }
    return true;
}

void StreamParser::finish() {
    // The remainder had no newline, so it is handled with any trailing CR stripped. After an
    // overflow nothing more is parsed.
    if (!over_limit_ && !lines_.rest().empty()) handle_line(sse::strip_cr(lines_.rest()));
}

bool StreamParser::handle_line(std::string_view raw) {
    auto line = sse::as_text(raw, scratch_);
    // Every line counts toward the limit, including non-data lines and those after "[DONE]", so
    // the cap covers the whole stream.
    total_ += line.size();
    if (total_ > http::kMaxResponseBytes) {
        over_limit_ = true;
        return false;
    }
    // After "[DONE]" lines are still counted but no longer parsed.
    if (done_) return true;
    auto payload = sse::data_payload(text::trim(line));
    if (!payload) return true;
    if (*payload == "[DONE]") {
        done_ = true;
        return true;
    }
    // The stop token lets a large event's parse give up. Malformed or non-object events are
    // skipped rather than failing the answer.
    auto parsed = json::parse(*payload, {stop_, true, {}});
    if (!parsed || !parsed->is_object()) return true;
    const auto& event = *parsed;
    auto choices = event.find("choices");
    // Only choices[0].delta.content adds text; events carrying only a role or a finish reason add
    // nothing.
    if (choices == event.end() || !choices->is_array() || choices->empty()) return true;
    const auto& first = choices->front();
    if (!first.is_object()) return true;
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return true;
    auto content = delta->find("content");
    if (content != delta->end() && content->is_string()) answer_ += content->get_ref<const std::string&>();
    return true;
}

Result<std::string> StreamParser::take_answer() {
    std::string answer = std::move(answer_);
    // The answer is moved out, so a second call gets an empty string. If surrogate halves cannot
    // be joined, the whole answer fails.
    if (!text::join_surrogate_halves(answer)) return fail(std::string(text::unpaired_surrogate_detail()));
    return answer;
}

}  // namespace mistral

namespace {

class StreamReceiver : public http::Receiver {
public:
    explicit StreamReceiver(std::stop_token stop) : parser(std::move(stop)) {}
    bool on_status(long status) override {
        // The status comes once, before any body byte, so it decides where every chunk goes.
        // errors also gets it so it keeps only 64 KiB of a non-2xx body.
        success = http::is_success(status);
        errors.on_status(status);
        return true;
    }
    // parser.feed returning false stops the exchange once the stream exceeds the size limit.
    bool on_data(std::string_view chunk) override { return success ? parser.feed(chunk) : errors.on_data(chunk); }

    bool success = false;
    http::BodyCollector errors;
    mistral::StreamParser parser;
};

}  // namespace

ProviderResult<std::string> MistralProvider::complete(std::vector<ChatMessage> messages,
                                                      const ProviderConfig& config) {
    auto fail = [](std::string message) {
        return tl::unexpected(domain::ProviderError{std::move(message), std::string("mistral"),
                                                    domain::ProviderErrorKind::RequestFailed});
    };
    auto url = mistral::chat_url(config.endpoint_url, options_.base_url ? *options_.base_url : vendors::kMistralBaseUrl);
    if (!url) return tl::unexpected(url.error());

    json::Json wire = json::Json::array();
    // An empty system prompt is left out.
    if (config.system_prompt && !config.system_prompt->empty())
        wire.push_back({{"role", "system"}, {"content", *config.system_prompt}});
    for (const auto& message : messages) wire.push_back(openai_compat::message_object(message));
    json::Json body{{"model", config.model}, {"messages", std::move(wire)}, {"temperature", config.temperature},
                    {"stream", true}};
    // Fields in order: url, headers, body, no form, timeout, ca_file. stop stays the program's
    // token and answer_wait stays unset.
    http::Request request{*url,
                          {{"Authorization", "Bearer " + config.api_key}, {"Content-Type", "application/json"}},
                          json::dump_compact_sized(body),
                          {},
                          options_.timeout,
                          options_.ca_file};

    // The parser shares the request's stop token, so event parsing gives up together with the
    // exchange.
    StreamReceiver receiver(request.stop);
    auto status = http::post(request, receiver);
    auto redacted = [&](std::string_view text) { return common::redact(text, {config.api_key}); };
    if (!status) {
        const auto& failure = status.error();
        if (failure.stage == http::Stage::Read) return fail("Mistral response read error: " + redacted(failure.message));
        return fail("Mistral connection error: " + redacted(failure.message));
    }
    if (!http::is_success(*status)) {
        // The key is redacted before the cut to 200 bytes, so a key cut in half at the edge is
        // still removed.
        std::string detail(text::cut_bytes(redacted(text::lossy_utf8(receiver.errors.body())), 200));
        return fail("Mistral API error (HTTP " + std::to_string(*status) + "): " + detail);
    }
    receiver.parser.finish();
    // A stop can leave only part of the stream parsed, so no partial answer is returned.
    if (request.stop.stop_requested()) return fail("Mistral response read error: the program is stopping");
    auto answer = receiver.parser.take_answer();
    if (!answer) return fail("Mistral response read error: " + answer.error().message);
    // An empty answer, such as a stream with no content deltas, counts as a failure.
    if (answer->empty()) return fail("Mistral returned empty response");
    return std::move(*answer);
}

}  // namespace korvala::providers
