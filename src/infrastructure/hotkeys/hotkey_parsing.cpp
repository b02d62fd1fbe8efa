/*
 * Turns trigger text from settings into normalised chords, mouse-trigger strings and modifier
 * sets, and tests held modifiers against required ones. Three spellings are read: the main chord
 * ("Cmd+Ctrl+V"), action hotkeys with modifiers in angle brackets, and mouse triggers. Matching
 * ignores ASCII case. Modifier aliases fold into ctrl, alt, shift and cmd, the names the hotkey
 * service compares against key events.
 */
#include "infrastructure/hotkeys/hotkey_parsing.hpp"

#include <algorithm>
#include <vector>

#include "platform/input_source.hpp"

namespace korvala::hotkeys {
namespace {

// The length is checked after trimming and before any splitting.
constexpr std::size_t kMaxChordBytes = 200;

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// ASCII-only lowering: bytes outside A–Z, including every byte of 0x80 and above, pass through
// unchanged, whatever the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

// The result always has at least one part. "" gives one empty part, and "a++b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::string> chord_modifier(const std::string& token) {
    if (token == "ctrl") return "ctrl";
    if (token == "alt" || token == "option") return "alt";
    if (token == "shift") return "shift";
    if (token == "cmd" || token == "command" || token == "meta" || token == "super" || token == "win") return "cmd";
    return std::nullopt;
}

std::optional<std::string> hotkey_modifier(std::string_view name) {
    if (name == "alt" || name == "option") return "alt";
    if (name == "ctrl") return "ctrl";
    if (name == "shift") return "shift";
    if (name == "cmd" || name == "command" || name == "meta" || name == "super") return "cmd";
    return std::nullopt;
}

}  // namespace

Result<Chord> parse_chord(std::string_view text) {
    auto chord_text = trim(text);
    if (chord_text.empty()) return fail("Chord cannot be empty");
    if (chord_text.size() > kMaxChordBytes) return fail("Chord string too long");

    // Modifiers come from every '+' token of the first segment but its last. The key is that last
    // token, or the last comma segment when there is one. "Cmd+Ctrl+Option+V" gives key "v" with
    // {cmd, ctrl, alt}.
    auto segments = split(chord_text, ',');
    auto combo = trim(segments.front());
    if (combo.empty()) return fail("Chord combo segment is empty");
    auto tokens = split(combo, '+');

    Chord chord;
    chord.key = lower(trim(segments.size() == 1 ? tokens.back() : segments.back()));
    if (chord.key.empty()) return fail("Chord key is empty");
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
        if (auto name = chord_modifier(lower(trim(tokens[i])))) chord.modifiers.insert(*name);
    // Unknown tokens are dropped, so "V" and "Foo+V" both become ctrl+v.
    if (chord.modifiers.empty()) chord.modifiers.insert("ctrl");
    return chord;
}

std::optional<Chord> parse_action_hotkey(std::string_view text) {
    std::optional<std::string> key;
    ModifierSet modifiers;
    // A token in angle brackets is a modifier, and unknown names inside them are ignored. Any
    // other token is taken as the key, the last one winning: "<cmd>+<ctrl>+p" gives key "p" with
    // {cmd, ctrl}, while "<ctrl>" alone gives none.
    for (auto part : split(text, '+')) {
        auto token = trim(part);
        if (token.size() >= 2 && token.front() == '<' && token.back() == '>') {
            if (auto name = hotkey_modifier(token.substr(1, token.size() - 2))) modifiers.insert(*name);
        } else {
            key = lower(token);
        }
    }
    if (!key) return std::nullopt;
    return Chord{*key, std::move(modifiers)};
}

std::optional<std::string> parse_mouse_trigger(std::string_view text) {
    std::optional<std::string> button;
    bool ctrl = false, alt = false, shift = false;
    for (auto part : split(text, '+')) {
        auto token = lower(trim(part));
        // Only middle, x1 and x2 count as buttons, the last one winning, and other tokens are
        // ignored. The output order is fixed at ctrl, alt, shift so it can be compared as text
        // with what the service builds from a press.
        if (token == "middle" || token == "x1" || token == "x2") button = token;
        else if (token == "ctrl") ctrl = true;
        else if (token == "alt") alt = true;
        else if (token == "shift") shift = true;
    }
    if (!button) return std::nullopt;
    std::string normalised;
    if (ctrl) normalised += "ctrl+";
    if (alt) normalised += "alt+";
    if (shift) normalised += "shift+";
    return normalised + *button;
}

ModifierSet current_modifiers(std::uint32_t flags) {
    namespace flag = platform::modifier_flag;
    ModifierSet held;
    if (flags & flag::shift) held.insert("shift");
    if (flags & flag::ctrl) held.insert("ctrl");
    if (flags & flag::alt) held.insert("alt");
    if (flags & flag::cmd) held.insert("cmd");
    return held;
}

// std::includes needs both ranges sorted the same way, which std::set gives. Required {ctrl}
// against held {ctrl, shift} is true.
bool modifiers_held(const ModifierSet& required, const ModifierSet& held) {
    return std::includes(held.begin(), held.end(), required.begin(), required.end());
}

}  // namespace korvala::hotkeys
