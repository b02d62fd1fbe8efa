#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvala::hotkeys {

// A key's name from its fixed code (Linux evdev numbering: the key's place on
// a US keyboard, whatever the layout types). Keys without a name never match.
std::optional<std::string_view> key_name(std::uint32_t key_code);
// "ctrl", "alt", "shift" or "cmd" for either key of each pair.
std::optional<std::string_view> modifier_key_name(std::uint32_t key_code);
// How many keys have a name.
std::size_t named_key_count();

}  // namespace korvala::hotkeys
