/*
 * Helpers behind the pipeline: the category text for the "action-error" event, and the API-key
 * lookup with its parent fallback and unlock retry. They also cover connection lookup by id,
 * user-text assembly from a template, a check for injection phrases that is only logged, and the
 * user message for a failed provider call. Most functions keep no state; the regex is compiled
 * once into a function-local static.
 */
#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "application/pipeline.hpp"
#include "domain/ui_text.hpp"
#include "infrastructure/providers/text.hpp"

namespace korvala::application {

std::string_view category_text(ErrorCategory category) {
    static constexpr std::array<std::string_view, 6> texts{"missing_input", "missing_config", "capability_mismatch",
                                                           "auth_missing",  "provider_error", "unknown"};
    // The enum value is the table index. Internal (5) maps to "unknown", and any out-of-range
    // value also falls back to "unknown".
    auto index = static_cast<std::size_t>(category);
    return index < texts.size() ? texts[index] : texts.back();
}

namespace pipeline {

SecretLookup connection_api_key(SecretStore& store, const domain::ConnectionDefinition& connection,
                                const std::optional<std::string>& parent_provider, SecretDeadline deadline) {
    const std::string category(kApiKeyCategory);
    auto own = store.lookup(connection.connection_id, category, connection.provider_id, Unmarked::Adopt, deadline);
    // The connection's own item is returned when it was found, when the service did not answer
    // (asking again would only wait once more), or when there is no parent to fall back on.
    if (own.secret || own.unanswered || !connection.parent_id) return own;
    // An item of the parent's saved before providers were recorded is the
    // parent's provider's: the child takes it only when that is its own.
    auto unmarked = parent_provider == connection.provider_id ? Unmarked::Adopt : Unmarked::Skip;
    // The lookup uses the parent's id but filters by the child's provider, so a parent item saved
    // for another provider is not used.
    auto inherited = store.lookup(*connection.parent_id, category, connection.provider_id, unmarked, deadline);
    // An own item that sat behind the lock still marks the result as locked, so the unlock retry
    // in `run_api_key` happens.
    inherited.locked = inherited.locked || own.locked;
    return inherited;
}

SecretLookup run_api_key(std::timed_mutex& lock, SecretStore* store, const domain::ConnectionDefinition& connection,
                         const std::optional<std::string>& parent_provider) {
    // With no store the result is empty: no secret and not locked.
    if (!store) return {};
    auto read = [&] {
        // Each read gets its own deadline. The same deadline bounds both the wait for the lock and
        // the service calls.
        auto deadline = secret_deadline_in(kRunSecretWait);
        std::unique_lock held(lock, deadline);
        if (!held.owns_lock()) {
            spdlog::warn("The secret store stayed busy for {} s; the key of connection {} reads as none",
                         kRunSecretWait.count(), connection.connection_id);
            // A busy store reads as no key, so the run fails on a missing key instead of waiting
            // on.
            return SecretLookup{std::nullopt, false, true};
        }
        return connection_api_key(*store, connection, parent_provider, deadline);
    };
    auto key = read();
    // The desktop asks the user to unlock; no lock is held while they answer.
    if (key.locked && store->unlock_keyring()) key = read();
    return key;
}

std::optional<std::string> parent_provider(const std::vector<domain::ConnectionDefinition>& connections,
                                           const domain::ConnectionDefinition& connection) {
    // Gives none when there is no parent id, or when the parent is not in the list.
    if (!connection.parent_id) return std::nullopt;
    auto parent = find_connection(connections, *connection.parent_id);
    if (!parent) return std::nullopt;
    return parent->provider_id;
}

std::optional<domain::ConnectionDefinition> find_connection(
    const std::vector<domain::ConnectionDefinition>& connections, std::string_view id) {
    // A linear search; the first match wins when ids repeat.
    auto found = std::find_if(connections.begin(), connections.end(),
                              [&](const domain::ConnectionDefinition& c) { return c.connection_id == id; });
    if (found == connections.end()) return std::nullopt;
    return *found;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
    return providers::text::cut_bytes(text, max_bytes);
}

std::string assemble_user_text(const std::optional<std::string>& prompt_template, std::string_view extra_prompt,
                               std::string_view clipboard, const TemplateVariables& variables) {
    if (!prompt_template) {
        // With no template, an extra prompt "Summarize" and clipboard "abc" give
        // "Summarize\n\nText:\nabc". With no extra prompt, the clipboard text alone is sent.
        if (extra_prompt.empty()) return std::string(clipboard);
        std::string text(extra_prompt);
        if (!clipboard.empty()) {
            text += "\n\nText:\n";
            text += clipboard;
        }
        return text;
    }

    const std::string& tmpl = *prompt_template;
    // A placeholder is a variable name in braces, for example "{clipboard}". Braces around any
    // other name do not count.
    bool has_placeholder = std::any_of(variables.begin(), variables.end(), [&](const auto& variable) {
        return tmpl.find("{" + variable.first + "}") != std::string::npos;
    });

    if (has_placeholder) {
        // The image first: base64 holds no braces, so nothing it inserts can
        // be taken for another placeholder.
        std::string text = tmpl;
        if (auto image = variables.find("image_base64"); image != variables.end())
            text = i18n::fill(std::move(text), {{"image_base64", image->second}});
        // The remaining variables are filled one by one, in map key order.
        for (const auto& [name, value] : variables)
            if (name != "image_base64") text = i18n::fill(std::move(text), {{name, value}});
        if (!extra_prompt.empty()) {
            text += "\n\nAdditionally: ";
            text += extra_prompt;
        }
        return text;
    }

    // Without placeholders the template becomes an instruction. Template "Translate" with
    // clipboard "hi" gives "Instruction: Translate\n\nText:\nhi".
    std::string text = "Instruction: " + tmpl;
    if (!extra_prompt.empty()) {
        text += "\nAdditionally: ";
        text += extra_prompt;
    }
    if (!clipboard.empty()) {
        text += "\n\nText:\n";
        text += clipboard;
    }
    return text;
}

bool has_suspicious_pattern(std::string_view text) {
    // The match is case-insensitive and can be anywhere in the text. The pattern is compiled once
    // and then reused.
    static const RE2 pattern(
        "(?i)(ignore.{0,20}(previous|above|all).{0,20}instruction|system.?prompt|jailbreak|override.{0,10}"
        "instruction)");
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

std::string provider_error_message(const std::string& provider_message, bool image_sent) {
    // The lower-case copy is used only for matching; the user sees the provider's original
    // message.
    std::string lower = provider_message;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The model counts as missing on "model_not_found", or on "not_found_error" together with
    // "\"model:". Everything else becomes the stream-failed text, labelled for image or text
    // processing.
    bool model_missing =
        lower.find("model_not_found") != std::string::npos ||
        (lower.find("not_found_error") != std::string::npos && lower.find("\"model:") != std::string::npos);
    if (model_missing) return i18n::t_key(i18n::UiTextKey::ErrorModelNotFound, {{"error", provider_message}});
    std::string capability =
        i18n::t_key(image_sent ? i18n::UiTextKey::LabelImageProcessing : i18n::UiTextKey::LabelTextProcessing);
    return i18n::t_key(i18n::UiTextKey::ErrorStreamFailed, {{"capability", capability}, {"error", provider_message}});
}

}  // namespace pipeline
}  // namespace korvala::application
