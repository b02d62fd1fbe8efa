#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings_schema.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::commands {

namespace transcribe {

inline constexpr std::size_t kMaxAudioBytes = 104'857'600;  // 100 MiB

}  // namespace transcribe

// transcribe_audio: the recording to text with the default speech-to-text
// connection (through the provider's transcription, or a chat with the
// audio attached when the model takes audio), an optional translation,
// then paste, copy or neither, a history entry, and the text as the reply.
// Recordings over `max_audio_bytes` are refused; tests use a smaller limit.
void register_transcribe_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states,
                                  std::size_t max_audio_bytes = transcribe::kMaxAudioBytes);

namespace transcribe {

// 2 or 3 letters a to z.
bool is_valid_language_code(std::string_view code);

// The code's name in the settings' speech languages, else in the curated list.
std::optional<std::string> language_name(const settings::SettingsSchema& settings, std::string_view code);

// The checks made before anything else, in order (size, target, language,
// output language): the first one's error text, or none.
std::optional<std::string> check_request(std::size_t audio_bytes, std::string_view target, std::string_view language,
                                         std::string_view output_language,
                                         std::size_t max_audio_bytes = kMaxAudioBytes);

}  // namespace transcribe
}  // namespace korvala::commands
