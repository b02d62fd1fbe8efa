#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "application/guarded.hpp"
#include "config/settings_schema.hpp"
#include "domain/action.hpp"
#include "domain/ai_provider.hpp"
#include "domain/clipboard_port.hpp"
#include "domain/connection.hpp"
#include "domain/secret_store.hpp"

// Turns one action and the current clipboard into an answer text. It does
// not write the clipboard or paste: its caller does that with the answer.
namespace korvala::application {

enum class ErrorCategory : std::uint8_t {
    MissingInput = 0,
    MissingConfig = 1,
    CapabilityMismatch = 2,
    AuthMissing = 3,
    ProviderError = 4,
    Internal = 5,
};

// The text under which a category travels in the "action-error" event.
std::string_view category_text(ErrorCategory category);

struct PipelineOutput {
    std::string text;
    std::string input_text;  // the whole clipboard text; empty for a static text
    std::optional<std::string> image_base64;

    bool operator==(const PipelineOutput&) const = default;
};

struct PipelineError {
    std::string message;  // ready text for the user
    std::optional<std::string> connection_id;
    std::optional<std::string> provider_id;
    std::optional<std::string> input_text;    // only for failures of the provider call
    std::optional<std::string> image_base64;  // only for failures of the provider call
    ErrorCategory category = ErrorCategory::Internal;

    bool operator==(const PipelineError&) const = default;
};

template <class T>
using PipelineResult = tl::expected<T, PipelineError>;

// Name -> value: "clipboard" always, "image_base64" when an image was captured.
using TemplateVariables = std::map<std::string, std::string, std::less<>>;

// An answer that needs no provider.
struct DirectAnswer {
    std::string text;
    std::string input_text;
};

struct ProviderRequest {
    std::vector<domain::ChatMessage> messages;
    std::optional<domain::ProviderConfig> config;
    std::unique_ptr<domain::AiProvider> provider;  // null: the registry made none
    domain::ConnectionDefinition connection;
    std::string user_text;
    std::string input_text;
    std::optional<std::string> image_base64;
};

using PreparedRequest = std::variant<DirectAnswer, ProviderRequest>;

// The secret store and the secret-store lock, taken until a deadline.
using GuardedSecretStore = Guarded<SecretStore, std::timed_mutex>;

// Built anew for every run from four shared handles, each behind its own
// lock. The locks are taken one at a time (clipboard, settings, secret
// store, provider registry) and none is held while a provider is called.
class Pipeline {
public:
    Pipeline(std::shared_ptr<settings::SharedSettings> settings, GuardedSecretStore secret_store,
             Guarded<domain::ClipboardPort> clipboard, Guarded<domain::ProviderRegistryPort> provider_registry);

    // Blocks until the provider has answered (or its time-out has passed);
    // run it on a worker thread. Never throws for a failed run.
    PipelineResult<PipelineOutput> execute(const domain::ActionDefinition& action,
                                           const std::optional<std::string>& extra_prompt) const;

    // The first phase of `execute`: reads the clipboard, chooses the
    // connection, checks it and builds the request.
    PipelineResult<PreparedRequest> prepare(const domain::ActionDefinition& action,
                                            const std::optional<std::string>& extra_prompt) const;

private:
    PipelineResult<domain::ConnectionDefinition> choose_connection(const domain::ActionDefinition& action,
                                                                   bool with_image) const;

    std::shared_ptr<settings::SharedSettings> settings_;
    GuardedSecretStore secret_store_;
    Guarded<domain::ClipboardPort> clipboard_;
    Guarded<domain::ProviderRegistryPort> provider_registry_;
};

namespace pipeline {

// Texts sent to a model are cut to this many bytes.
inline constexpr std::size_t kMaxPromptBytes = 500'000;
// Clipboard images are reduced to fit within this square.
inline constexpr std::uint32_t kMaxImageSide = 2048;

// What every request to a connection's provider takes from the connection:
// model, the key trimmed of white space, authentication method, endpoint
// (the provider's default when the connection has none), token URL and API
// version; the temperature 0.7; no system prompt.
domain::ProviderConfig connection_config(const domain::ConnectionDefinition& connection,
                                         const std::optional<std::string>& key,
                                         const std::optional<domain::ProviderInfo>& info);

// "<display name> requires an endpoint URL" when the provider needs an endpoint
// and neither the connection nor the provider has one; none otherwise.
std::optional<std::string> missing_endpoint(const domain::ConnectionDefinition& connection,
                                            const std::optional<domain::ProviderInfo>& info);

// The connection's API key: its own item saved for its provider, else, for a
// child, its parent's item when that was saved for the child's provider
// (`parent_provider`: the parent's provider, none when there is no such
// parent). `locked`: an item that would serve is there, behind the lock.
// Once the service has not answered by `deadline`, nothing more is asked.
SecretLookup connection_api_key(SecretStore& store, const domain::ConnectionDefinition& connection,
                                const std::optional<std::string>& parent_provider, SecretDeadline deadline);

// A run's key: `connection_api_key` under the secret-store lock, the lock
// and the service waited for up to a run's bound; a locked keyring is asked
// to unlock, with no lock held while the user answers, and read again.
SecretLookup run_api_key(std::timed_mutex& lock, SecretStore* store, const domain::ConnectionDefinition& connection,
                         const std::optional<std::string>& parent_provider);

// The provider of the connection's parent, when it has one in the list.
std::optional<std::string> parent_provider(const std::vector<domain::ConnectionDefinition>& connections,
                                           const domain::ConnectionDefinition& connection);

// The first connection with exactly this id (case-sensitive).
std::optional<domain::ConnectionDefinition> find_connection(
    const std::vector<domain::ConnectionDefinition>& connections, std::string_view id);

// The user message's text from the action's template, the cut extra prompt
// and the cut clipboard text; placeholders take the whole variable values.
std::string assemble_user_text(const std::optional<std::string>& prompt_template, std::string_view extra_prompt,
                               std::string_view clipboard, const TemplateVariables& variables);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

// Typical prompt-injection phrases; only ever logged.
bool has_suspicious_pattern(std::string_view text);

// The user's message for a failed provider call.
std::string provider_error_message(const std::string& provider_message, bool image_sent);

// A clipboard image file made ready for a model: decoded, reduced to fit
// within 2048 x 2048 when larger, encoded as PNG and then as standard
// base64. None when the bytes cannot be decoded or encoded, or on a stop.
std::optional<std::string> prepare_image(std::string image_file, std::stop_token stop = {});

}  // namespace pipeline
}  // namespace korvala::application
