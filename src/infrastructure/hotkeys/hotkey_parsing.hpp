#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace korvala::hotkeys {

// "ctrl", "alt", "shift", "cmd".
using ModifierSet = std::set<std::string>;

struct Chord {
    std::string key;
    ModifierSet modifiers;
    bool operator==(const Chord&) const = default;
};

// The main trigger's chord as the settings view writes it ("Cmd+Ctrl+Option+V").
// Without any modifier the chord means Ctrl.
Result<Chord> parse_chord(std::string_view text);
// An action's hotkey ("<cmd>+<ctrl>+<alt>+p"); none when it names no key.
std::optional<Chord> parse_action_hotkey(std::string_view text);
// 'shift+ctrl+x1' -> 'ctrl+shift+x1'; none without a button.
std::optional<std::string> parse_mouse_trigger(std::string_view text);

// The modifiers held, from combined modifier flags.
ModifierSet current_modifiers(std::uint32_t flags);
// Every required modifier is held; extra held ones do not matter.
bool modifiers_held(const ModifierSet& required, const ModifierSet& held);

}  // namespace korvala::hotkeys
