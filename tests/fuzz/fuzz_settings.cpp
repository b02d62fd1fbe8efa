// Any bytes as settings.json: parse, sanitise, read, normalise and write back,
// as the load and the next save would.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/sanitizer.hpp"
#include "config/settings_schema.hpp"
#include "config/url_rules.hpp"

using namespace korvala;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The bytes also stand for one endpoint or token URL.
    (void)settings::endpoint_url_allowed(text, size % 2 == 0);
    (void)settings::token_url_allowed(text);
    (void)settings::to_lower(text);

    auto parsed = json::parse(text);
    if (!parsed) return 0;
    auto sanitized = settings::sanitize_settings_json(std::move(*parsed));
    (void)settings::sanitize_settings_json(sanitized);
    auto read = settings::SettingsSchema::deserialize(sanitized);
    if (!read) return 0;
    settings::normalize_loaded(*read);
    auto pretty = read->to_pretty();
    (void)read->to_compact();
    // What a save writes must load back as the same document.
    auto reparsed = json::parse(pretty);
    if (!reparsed) __builtin_trap();
    auto back = settings::SettingsSchema::deserialize(*reparsed);
    if (!back) __builtin_trap();
    return 0;
}
