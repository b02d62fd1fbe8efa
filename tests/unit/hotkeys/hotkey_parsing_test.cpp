/*
 * Table-driven checks of the hotkey text parsers and key-code naming. parse_chord reads the main
 * trigger's chord syntax and reports errors as exact messages; parse_action_hotkey reads the
 * angle-bracket action syntax; parse_mouse_trigger normalises mouse triggers. key_name,
 * modifier_key_name, current_modifiers and modifiers_held map key codes and modifier flags to
 * names and sets. Each case list runs under SCOPED_TRACE, so a failure names its input.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/hotkeys/hotkey_parsing.hpp"
#include "infrastructure/hotkeys/key_names.hpp"
#include "platform/input_source.hpp"

namespace korvala::hotkeys {
namespace {

// The cases fix these rules. A bare key gets ctrl by default. Hyper counts as ctrl; meta, super
// and win count as cmd; option counts as alt; repeated modifiers collapse into one. Input is
// trimmed and lower-cased. In a two-part chord the modifiers come from the first segment and the
// whole second segment becomes the key, so "Alt+K, Shift+M" gives key "shift+m" with alt.
// "Ctrl+K,L" gives l with ctrl.
TEST(ChordParsing, GivesKeyAndModifiersOrTheErrorText) {
    struct Case {
        std::string text;
        std::string key;
        ModifierSet modifiers;
        std::string error;
    };
    // Trimmed, this chord is exactly 200 bytes and is accepted, leaving a 195-byte key. With one
    // more "k" it is 201 bytes and is refused, so the limit is 200 bytes measured after the
    // surrounding spaces are removed.
    const std::string long_chord = "Ctrl+" + std::string(195, 'k');  // 200 bytes
    const std::vector<Case> cases{
        {"Cmd+Ctrl+Option+V", "v", {"cmd", "ctrl", "alt"}, ""},
        {"V", "v", {"ctrl"}, ""},
        {"  Shift + F5 \n", "f5", {"shift"}, ""},
        {"Ctrl+K,L", "l", {"ctrl"}, ""},
        {"Alt+K, Shift+M", "shift+m", {"alt"}, ""},
        {"command+META+super+Win+x", "x", {"cmd"}, ""},
        {"Hyper+Q", "q", {"ctrl"}, ""},
        {"alt+ALT+Option+space", "space", {"alt"}, ""},
        {"   ", "", {}, "Chord cannot be empty"},
        {"", "", {}, "Chord cannot be empty"},
        {"  " + long_chord + "  ", "k" + std::string(194, 'k'), {"ctrl"}, ""},
        {" " + long_chord + "k ", "", {}, "Chord string too long"},
        {" ,x", "", {}, "Chord combo segment is empty"},
        {"Ctrl+", "", {}, "Chord key is empty"},
        {"Ctrl+K, ", "", {}, "Chord key is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("chord: '" + c.text + "'");
        auto chord = parse_chord(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(chord);
            EXPECT_EQ(chord.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(chord) << chord.error().message;
        EXPECT_EQ(chord->key, c.key);
        EXPECT_EQ(chord->modifiers, c.modifiers);
    }
}

// Only lower-case modifier names inside angle brackets count, and an unknown name such as <Cmd>,
// <win> or <> is dropped rather than rejected. <command> and <option> are taken, but <control> is
// not, so that case gets only cmd and alt. The last plain part is the key, trimmed and lower-cased
// ("a+B" gives b). An empty key after "+" still makes a chord; no plain part at all gives nullopt.
TEST(ActionHotkeyParsing, NamesModifiersExactlyAndNeedsAKey) {
    struct Case {
        std::string text;
        std::optional<Chord> expected;
    };
    const std::vector<Case> cases{
        {"<cmd>+<ctrl>+<alt>+p", Chord{"p", {"cmd", "ctrl", "alt"}}},
        // Capitalised names are not modifier names: a bare "p" is registered.
        {"<Cmd>+p", Chord{"p", {}}},
        {"<command>+<control>+<option>+p", Chord{"p", {"cmd", "alt"}}},
        {"<super>+<meta>+<shift>+ F2 ", Chord{"f2", {"cmd", "shift"}}},
        {"<ctrl>+a+B", Chord{"b", {"ctrl"}}},
        {"<ctrl>+", Chord{"", {"ctrl"}}},
        {"<win>+x", Chord{"x", {}}},
        {"<>+x", Chord{"x", {}}},
        {"<ctrl>", std::nullopt},
        {"<ctrl>+<alt>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("hotkey: '" + c.text + "'");
        EXPECT_EQ(parse_action_hotkey(c.text), c.expected);
    }
}

// The result lists modifiers in ctrl, alt, shift order and drops cmd. When several buttons are
// named, the last one wins: "ctrl+ctrl+left+middle" becomes "ctrl+middle". Right on its own,
// modifiers alone, or empty text give nullopt.
TEST(MouseTriggerParsing, NormalisesModifierOrderAndNeedsAButton) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"ctrl+middle", "ctrl+middle"},
        {"shift+ctrl+x1", "ctrl+shift+x1"},
        {" Shift + Alt + Ctrl + X2 ", "ctrl+alt+shift+x2"},
        {"cmd+middle", "middle"},
        {"middle+x1", "x1"},
        {"ctrl+ctrl+left+middle", "ctrl+middle"},
        {"ctrl+shift", std::nullopt},
        {"right", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("trigger: '" + text + "'");
        EXPECT_EQ(parse_mouse_trigger(text), expected);
    }
}

// The expected set has 26 punctuation and navigation names, 12 function keys, 26 letters and 10
// digits, which is 74.
TEST(KeyNames, SeventyFourFixedNamesAndEveryOtherKeyUnnamed) {
    std::set<std::string> expected{"backspace", "delete", "down", "end", "escape", "home", "left", "pagedown",
                                   "pageup", "return", "right", "space", "tab", "up", "insert", "`", "-", "=",
                                   "[", "]", ";", "'", ",", ".", "/", "\\"};
    for (int i = 1; i <= 12; ++i) expected.insert("f" + std::to_string(i));
    for (char c = 'a'; c <= 'z'; ++c) expected.insert(std::string(1, c));
    for (char c = '0'; c <= '9'; ++c) expected.insert(std::string(1, c));
    ASSERT_EQ(expected.size(), 74u);

    // A multiset keeps repeats, so a name given to two codes would push the size past 74 even
    // though the set comparison would still match.
    std::multiset<std::string> named;
    for (std::uint32_t code = 0; code < 1024; ++code)
        if (auto name = key_name(code)) named.insert(std::string(*name));
    EXPECT_EQ(named.size(), 74u);  // each name from one key only
    EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), expected);
    EXPECT_EQ(named_key_count(), 74u);

    // Positions on a US keyboard, whatever the layout types there.
    const std::vector<std::pair<std::uint32_t, std::string>> positions{
        {16, "q"}, {30, "a"}, {44, "z"}, {47, "v"}, {11, "0"}, {41, "`"}, {43, "\\"}, {28, "return"},
        {57, "space"}, {87, "f11"}, {88, "f12"}, {110, "insert"}, {111, "delete"}, {109, "pagedown"}};
    for (const auto& [code, name] : positions) EXPECT_EQ(key_name(code), name) << "code " << code;

    // Caps lock, keypad 1, keypad enter, the extra ISO backslash key, print
    // screen, scroll lock, pause, num lock, Fn, and the modifiers themselves.
    for (std::uint32_t code : {58u, 79u, 96u, 86u, 99u, 70u, 119u, 69u, 464u, 29u, 42u, 56u, 125u})
        EXPECT_FALSE(key_name(code)) << "code " << code;
}

// Left and right keys of each modifier map to one name. A letter code (47) and caps lock give
// nothing.
TEST(KeyNames, BothKeysOfEachModifierShareItsName) {
    const std::vector<std::pair<std::uint32_t, std::string>> modifiers{
        {29, "ctrl"}, {97, "ctrl"}, {42, "shift"}, {54, "shift"},
        {56, "alt"}, {100, "alt"}, {125, "cmd"}, {126, "cmd"}};
    for (const auto& [code, name] : modifiers) EXPECT_EQ(modifier_key_name(code), name) << "code " << code;
    EXPECT_FALSE(modifier_key_name(47));
    EXPECT_FALSE(modifier_key_name(58));  // caps lock is no modifier here
}

TEST(HeldModifiers, FromCombinedFlagsAndExtraOnesDoNotMatter) {
    namespace flag = platform::modifier_flag;
    // Bits other than the four modifier flags, 0x1 here, are ignored.
    EXPECT_EQ(current_modifiers(flag::shift | flag::cmd | 0x1), (ModifierSet{"shift", "cmd"}));
    EXPECT_EQ(current_modifiers(flag::ctrl | flag::alt), (ModifierSet{"ctrl", "alt"}));
    // modifiers_held checks that the first set is contained in the second, so extra held modifiers
    // pass and an empty requirement is always met.
    EXPECT_TRUE(modifiers_held({"ctrl", "alt"}, {"ctrl", "alt", "shift"}));
    EXPECT_TRUE(modifiers_held({}, {"ctrl"}));
    EXPECT_FALSE(modifiers_held({"ctrl", "cmd"}, {"ctrl", "alt"}));
}

}  // namespace
}  // namespace korvala::hotkeys
