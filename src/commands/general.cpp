/*
 * Registers the general commands, all run on the main thread: the provider list, history,
 * clipboard preview, and clipboard writes of text or an image. Provider descriptors become JSON
 * through provider_view and its helpers, with translated preset texts and with optional fields
 * left out when unset. An image arrives as base64 text. It must first pass a size estimate, then
 * decode_base64_strict, which refuses malformed text before GLib decodes it, and only then does it
 * reach the clipboard backend.
 */
#include "commands/general.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdint>

#include "commands/command_support.hpp"
#include "domain/ui_text.hpp"
#include "infrastructure/clipboard/clipboard.hpp"

namespace korvala::commands {
namespace {

// 50 × 1,048,576 bytes; kMaxImageMiB is the same limit in MiB and is used only in the message.
constexpr std::uint64_t kMaxImageBytes = 52'428'800;  // 50 MiB
constexpr std::uint64_t kMaxImageMiB = 50;

json::Json texts(const std::vector<std::string>& list) {
    json::Json out = json::Json::array();
    for (const auto& item : list) out.push_back(item);
    return out;
}

json::Json model_lists(const application::ModelLists& lists) {
    json::Json out = json::Json::object();
    // One JSON array of model names is written under each key of the lists.
    for (const auto& [key, models] : lists) out[key] = texts(models);
    return out;
}

json::Json child_preset_view(const application::ChildPreset& preset) {
    json::Json view = json::Json::object();
    view["preset_id"] = preset.preset_id;
    // Label and description are translation keys; the description gets the model id as a
    // parameter.
    view["label"] = i18n::t(preset.label);
    view["description"] = i18n::t(preset.description, {{"model_id", preset.model_id}});
    view["model_id"] = preset.model_id;
    view["capabilities"] = texts(preset.capabilities);
    view["default_for"] = texts(preset.default_for);
    view["default_priority"] = preset.default_priority;
    return view;
}

json::Json provider_view(const application::ProviderDescriptor& d) {
    json::Json view = json::Json::object();
    view["provider_id"] = d.provider_id;
    view["display_name"] = d.display_name;
    view["capabilities"] = texts(d.capabilities);
    view["requires_auth"] = d.requires_auth;
    view["requires_endpoint"] = d.requires_endpoint;
    // Optional fields are left out of the view when unset, rather than written as null.
    if (d.default_endpoint_url) view["default_endpoint_url"] = *d.default_endpoint_url;
    view["provider_class"] = d.provider_class;
    view["hidden"] = d.hidden;
    view["curated_models"] = model_lists(d.curated_models);
    view["model_caps"] = model_lists(d.model_caps);
    if (d.setup_hint) view["setup_hint"] = *d.setup_hint;
    if (d.api_key_help_url) view["api_key_help_url"] = *d.api_key_help_url;
    view["supported_auth_methods"] = texts(d.supported_auth_methods);
    json::Json presets = json::Json::array();
    for (const auto& preset : d.child_presets) presets.push_back(child_preset_view(preset));
    view["child_presets"] = std::move(presets);
    // Only the LLM model of the recommendations is exposed.
    if (d.recommended_models && d.recommended_models->llm_model)
        view["recommended_model"] = *d.recommended_models->llm_model;
    return view;
}

// Maps each byte to its index in the standard base64 alphabet and every other byte to -1. '=' is
// also -1 and is handled separately by the decoder. The table is built at compile time.
constexpr std::array<std::int8_t, 256> decoding_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

}  // namespace

bool image_text_too_large(std::size_t length) {
    // Estimates the decoded size as 3/4 of the text length. The product is taken in 64 bits so
    // that 3 * length cannot wrap on a 32-bit size_t. Example: 69,905,067 characters give
    // 52,428,800 and pass, while 69,905,068 give 52,428,801 and are refused. Padding is counted,
    // so the estimate can exceed the real size by up to two bytes.
    return (std::uint64_t{3} * length) / 4 > kMaxImageBytes;
}

std::string image_too_large_message(std::size_t length) {
    // Uses the same estimate in MiB with one decimal: 80,000,000 characters give 60,000,000 bytes,
    // shown as 57.2.
    double mib = static_cast<double>((std::uint64_t{3} * length) / 4) / 1048576.0;
    return fmt::format("Image too large ({:.1f} MB, max {} MB)", mib, kMaxImageMiB);
}

Result<std::string> decode_base64_strict(std::string_view text) {
    static constexpr auto table = decoding_table();
    // Check everything GLib's lenient decoder would let through, then let it decode.
    std::size_t data_end = text.size();
    // Every byte before the first '=' must be in the alphabet, so whitespace and line breaks are
    // refused.
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '=') {
            data_end = i;
            break;
        }
        if (table[byte] < 0) return fail(fmt::format("Invalid symbol {}, offset {}.", byte, i));
    }
    // After the first '=', only '=' may follow.
    for (std::size_t i = data_end; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte != '=') return fail(fmt::format("Invalid symbol {}, offset {}.", byte, i));
    }
    std::size_t remainder = data_end % 4;
    // One leftover symbol carries 6 bits, less than a byte, so it can never be valid.
    if (remainder == 1) return fail(fmt::format("Invalid input length: {}", data_end));
    std::size_t padding = text.size() - data_end;
    // Padding must complete the last group exactly: remainder 0 needs none, 2 needs two and 3
    // needs one. Unpadded text is therefore refused unless its length is a multiple of four.
    if (padding != (4 - remainder) % 4) return fail("Invalid padding");
    if (remainder != 0) {
        // The bits after the last whole byte must be zero, or two texts would decode alike.
        auto last = static_cast<unsigned char>(text[data_end - 1]);
        // Two leftover symbols carry 12 bits for one byte, leaving 4 spare; three carry 18 bits
        // for two bytes, leaving 2. Example: "QQ==" passes, since Q is 16 and its low four bits
        // are zero, while "QR==" fails, since R is 17.
        int spare_bits = remainder == 2 ? 4 : 2;
        if ((table[last] & ((1 << spare_bits) - 1)) != 0)
            return fail(fmt::format("Invalid last symbol {}, offset {}.", last, data_end - 1));
    }
    // Empty input gives empty output without calling GLib.
    if (text.empty()) return std::string();
    // g_base64_decode needs a NUL-terminated string, which a string_view does not promise.
    std::string terminated(text);
    gsize length = 0;
    guchar* decoded = g_base64_decode(terminated.c_str(), &length);
    std::string bytes(reinterpret_cast<const char*>(decoded), length);
    // The GLib buffer is freed once it has been copied into the result.
    g_free(decoded);
    return bytes;
}

void register_general_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states) {
    dispatcher.add("get_providers", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        spdlog::info("[cmd] get_providers called");
        auto& registry = *(*state)->provider_registry;
        std::lock_guard lock(registry.mutex);
        json::Json reply = json::Json::array();
        // Descriptors are serialized while the registry lock is held.
        for (const auto& descriptor : registry.value.list()) reply.push_back(provider_view(descriptor));
        return reply;
    });

    dispatcher.add("get_history", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        spdlog::info("[cmd] get_history called");
        settings::HistoryConfig config;
        {
            // The history settings are copied and the settings lock dropped before the history
            // lock is taken, so the two locks are never held together.
            std::lock_guard lock((*state)->settings->mutex);
            config = (*state)->settings->document.history;
        }
        // With history disabled, the reply is an empty list even if entries are stored.
        if (!config.enabled) return json::Json::array();
        std::vector<history::HistoryEntry> entries;
        {
            std::lock_guard lock((*state)->history->mutex);
            entries = (*state)->history->store.entries(config.max_entries);
        }
        return json::write(entries);
    });

    dispatcher.add("get_clipboard_preview", shell::Runs::Main,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());
                       spdlog::info("[cmd] get_clipboard_preview called");
                       clipboard_monitor::ClipboardSnapshot snapshot;
                       {
                           auto& monitor = *(*state)->clipboard_monitor;
                           std::lock_guard lock(monitor.mutex);
                           // With no monitor, a default snapshot is serialized.
                           if (monitor.value) snapshot = monitor.value->snapshot();
                       }
                       return clipboard_monitor::to_json(snapshot);
                   });

    dispatcher.add("write_clipboard", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto text = shell::arg<std::string>(call, "text");
        if (!text) return tl::unexpected(text.error());
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        // Without a clipboard backend the text is dropped and the reply is still null.
        if (auto board = (*state)->clipboard_backend) clipboard::write_text(*board, *text);
        return nullptr;
    });

    dispatcher.add("write_clipboard_image", shell::Runs::Main,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto image = shell::arg<std::string>(call, "imageBase64");
                       if (!image) return tl::unexpected(image.error());
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());
                       // The size is checked on the text length before decoding, so an oversized
                       // image is never decoded.
                       if (image_text_too_large(image->size())) return fail(image_too_large_message(image->size()));
                       auto bytes = decode_base64_strict(*image);
                       if (!bytes) return fail("Invalid base64: " + bytes.error().message);
                       // As with text, a missing backend drops the image and still replies null.
                       if (auto board = (*state)->clipboard_backend) clipboard::write_image(*board, *bytes);
                       return nullptr;
                   });
}

}  // namespace korvala::commands
