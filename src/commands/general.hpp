#pragma once

#include <string>
#include <string_view>

#include "domain/result.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::commands {

// get_providers, get_history, get_clipboard_preview, write_clipboard and
// write_clipboard_image.
void register_general_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states);

// A base64 image text of this length is refused before it is decoded: it
// would give more than 50 MiB.
bool image_text_too_large(std::size_t length);
std::string image_too_large_message(std::size_t length);

// Standard base64 with the closing "=" required; any other character, line
// breaks included, is refused with a description of the first fault.
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace korvala::commands
