/*
 * Maps fixed key codes to lower-case key names through two constant tables searched linearly: one
 * for ordinary named keys and one for modifier keys, where both codes of each modifier pair give
 * the same name. A code listed in neither table yields no name, and named_key_count reports the
 * size of the ordinary table only, not the modifiers.
 */
#include "infrastructure/hotkeys/key_names.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace korvala::hotkeys {
namespace {

using Entry = std::pair<std::uint32_t, std::string_view>;

// Evdev codes from linux/input-event-codes.h.
constexpr std::array<Entry, 74> kKeys{{
    {1, "escape"},      {2, "1"},          {3, "2"},      {4, "3"},       {5, "4"},        {6, "5"},
    {7, "6"},           {8, "7"},          {9, "8"},      {10, "9"},      {11, "0"},       {12, "-"},
    {13, "="},          {14, "backspace"}, {15, "tab"},   {16, "q"},      {17, "w"},       {18, "e"},
    {19, "r"},          {20, "t"},         {21, "y"},     {22, "u"},      {23, "i"},       {24, "o"},
    {25, "p"},          {26, "["},         {27, "]"},     {28, "return"}, {30, "a"},       {31, "s"},
    {32, "d"},          {33, "f"},         {34, "g"},     {35, "h"},      {36, "j"},       {37, "k"},
    {38, "l"},          {39, ";"},         {40, "'"},     {41, "`"},      {43, "\\"},      {44, "z"},
    {45, "x"},          {46, "c"},         {47, "v"},     {48, "b"},      {49, "n"},       {50, "m"},
    {51, ","},          {52, "."},         {53, "/"},     {57, "space"},  {59, "f1"},      {60, "f2"},
    {61, "f3"},         {62, "f4"},        {63, "f5"},    {64, "f6"},     {65, "f7"},      {66, "f8"},
    {67, "f9"},         {68, "f10"},       {87, "f11"},   {88, "f12"},    {102, "home"},   {103, "up"},
    {104, "pageup"},    {105, "left"},     {106, "right"}, {107, "end"},  {108, "down"},   {109, "pagedown"},
    {110, "insert"},    {111, "delete"},
}};

// Kept apart from kKeys so a modifier code never comes back from key_name; the left and right key
// of each pair share one name, so callers cannot tell them apart.
constexpr std::array<Entry, 8> kModifierKeys{{
    {29, "ctrl"}, {97, "ctrl"}, {42, "shift"}, {54, "shift"}, {56, "alt"}, {100, "alt"}, {125, "cmd"}, {126, "cmd"},
}};

// A linear scan that returns the first entry with the code; codes are unique within each table, so
// entry order does not change the result. A code listed nowhere gives nullopt rather than an empty
// name.
template <std::size_t N>
std::optional<std::string_view> find(const std::array<Entry, N>& table, std::uint32_t code) {
    auto it = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.first == code; });
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<std::string_view> key_name(std::uint32_t key_code) { return find(kKeys, key_code); }
std::optional<std::string_view> modifier_key_name(std::uint32_t key_code) { return find(kModifierKeys, key_code); }
// Counts the kKeys entries only (74), so the eight modifier codes are not included.
std::size_t named_key_count() { return kKeys.size(); }

}  // namespace korvala::hotkeys
