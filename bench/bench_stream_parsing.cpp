// Parsing speed of each streamed answer format on a 10 MiB reply, next to a
// plain line split over the same bytes. Bytes per second are reported.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "infrastructure/providers/anthropic.hpp"
#include "infrastructure/providers/google.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "infrastructure/providers/mistral.hpp"
#include "infrastructure/providers/openai_compat.hpp"

namespace {

using namespace korvala::providers;

// 10,485,760 minus 4,096 gives 10,481,664 bytes, the cap the generated bodies stay within.
constexpr std::size_t kSize = 10 * 1024 * 1024 - 4096;  // just under the size limit
constexpr std::size_t kNetworkChunk = 16 * 1024;        // what libcurl hands over at a time

// Appends whole units only while head, the next unit and the tail still fit, so the body ends with
// complete units plus the tail and stays within kSize when head plus tail fit. With kSize 100,
// head empty, unit 30 and tail 15: two units make 60, a third would give 105, so the result is 75
// bytes.
std::string repeat_until_full(const std::string& head, const std::string& unit, const std::string& tail) {
    std::string out = head;
    out.reserve(kSize + unit.size() + tail.size());
    while (out.size() + unit.size() + tail.size() <= kSize) out += unit;
    out += tail;
    return out;
}

// Built on first call and kept as a function-local static, so every benchmark using the
// OpenAI-shaped stream shares one body.
const std::string& openai_stream() {
    static const std::string body = repeat_until_full(
        "",
        "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"gpt-4.1\","
        "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"word \"},\"finish_reason\":null}]}\n\n",
        "data: [DONE]\n\n");
    return body;
}

const std::string& anthropic_stream() {
    static const std::string body = repeat_until_full(
        "",
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
        "\"delta\":{\"type\":\"text_delta\",\"text\":\"word \"}}\n\n",
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
    return body;
}

// A JSON array: "[" opens it, each unit ends with a comma and CRLF, and the tail is the last
// element and the closing bracket.
const std::string& gemini_stream() {
    static const std::string body = repeat_until_full(
        "[",
        "{\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"word \"}],\"role\": \"model\"},"
        "\"index\": 0}]},\r\n",
        "{\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"end\"}],\"role\": \"model\"}}]}]");
    return body;
}

// Hands the body over in 16 KiB views, the last one shorter, and stops early once feed returns
// false. A 10,481,664-byte body gives 640 chunks, the last of 12,288 bytes.
template <class Feed>
void in_network_chunks(std::string_view body, Feed&& feed) {
    for (std::size_t at = 0; at < body.size(); at += kNetworkChunk)
        if (!feed(body.substr(at, kNetworkChunk))) return;
}

// Total bytes across all iterations, from which the library reports a rate.
void report(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The yardstick: every line found and touched, nothing parsed.
void line_split(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        std::size_t lines = 0, bytes = 0;
        std::string_view rest = body;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            auto line = rest.substr(0, end);
            ++lines;
            bytes += line.size();
            // Without this break, npos + 1 wraps to zero and remove_prefix(0) would loop forever
            // on the last, newline-less piece.
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(bytes);
    }
    report(state, body.size());
}

void BM_LineSplit_OpenAiBytes(benchmark::State& state) { line_split(state, openai_stream()); }
void BM_LineSplit_AnthropicBytes(benchmark::State& state) { line_split(state, anthropic_stream()); }
void BM_LineSplit_GeminiBytes(benchmark::State& state) { line_split(state, gemini_stream()); }

void BM_OpenAiCompatible(benchmark::State& state) {
    // Parses the whole body in one call rather than in network chunks.
    for (auto _ : state) benchmark::DoNotOptimize(openai_compat::parse_stream(openai_stream()));
    report(state, openai_stream().size());
}

void BM_Anthropic(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh parser per iteration so no state carries over.
        anthropic::StreamParser parser;
        in_network_chunks(anthropic_stream(), [&](std::string_view chunk) { return parser.feed(chunk); });
        benchmark::DoNotOptimize(parser.answer());
    }
    report(state, anthropic_stream().size());
}

void BM_Mistral(benchmark::State& state) {
    for (auto _ : state) {
        mistral::StreamParser parser;
        // Runs over the same OpenAI-shaped body; finish comes after the last chunk and before the
        // answer is taken.
        in_network_chunks(openai_stream(), [&](std::string_view chunk) { return parser.feed(chunk); });
        parser.finish();
        benchmark::DoNotOptimize(parser.take_answer());
    }
    report(state, openai_stream().size());
}

void BM_GeminiArray(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(google::extract_text(gemini_stream()));
    report(state, gemini_stream().size());
}

// Each parser is registered right after the line split over its own bytes, so the pair sits
// together in the output.
BENCHMARK(BM_LineSplit_OpenAiBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAiCompatible)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mistral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineSplit_AnthropicBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anthropic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineSplit_GeminiBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeminiArray)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
