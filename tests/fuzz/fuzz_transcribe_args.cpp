// Any bytes through both transcription argument readers: the in-place one
// must answer exactly as the event reader does, error texts included.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/transcribe_args.hpp"

using namespace korvala;
using commands::transcribe::TranscribeArgs;

namespace {

[[noreturn]] void differ(const char* what) {
    std::fprintf(stderr, "readers differ: %s\n", what);
    std::abort();
}

// Every value takes a digit and a separator, so a list never holds more
// bytes than half its text.
void check_size(const TranscribeArgs& args, std::size_t text_size) {
    if (args.audio_data.size() > text_size / 2 + 1) differ("more audio bytes than the text can hold");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string command = "transcribe_audio";
    auto exact = commands::transcribe::read_args_exact(command, text);
    auto fast = commands::transcribe::read_args(command, text);
    if (exact.has_value() != fast.has_value()) differ("one accepts, the other refuses");
    if (!exact) {
        if (exact.error().message != fast.error().message) differ("error texts");
        return 0;
    }
    check_size(*exact, size);
    check_size(*fast, size);
    if (exact->audio_data.size() != fast->audio_data.size()) differ("audio sizes");
    if (exact->audio_data.size() > 0 &&
        std::memcmp(exact->audio_data.data(), fast->audio_data.data(), exact->audio_data.size()) != 0)
        differ("audio bytes");
    if (exact->target != fast->target || exact->language != fast->language ||
        exact->output_language != fast->output_language)
        differ("text arguments");
    return 0;
}
