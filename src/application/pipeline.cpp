/*
 * Turns one action and the current clipboard into either a direct answer or a provider call.
 * `execute` calls `prepare`, which reads the clipboard text under the clipboard lock (and, for an
 * AI transform, an image) and answers at once for the other modes. Otherwise it chooses a
 * connection under the settings lock, reads the key through `run_api_key`, gets provider info and
 * a provider under the registry lock, and builds the request. `execute` then calls the provider
 * with none of these locks held and turns a failed call into a PipelineError. Failures travel as
 * unexpected values built by `failure` or in the same shape.
 */
#include "application/pipeline.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "domain/ui_text.hpp"
#include "infrastructure/providers/text.hpp"

namespace korvala::application {
namespace {

using domain::ActionMode;
using domain::ConnectionDefinition;
using i18n::UiTextKey;

// Builds only the error side of a result. The input text and image stay empty, because only a
// failed provider call in `execute` fills them.
tl::unexpected<PipelineError> failure(std::string message, ErrorCategory category,
                                      std::optional<std::string> connection_id = std::nullopt,
                                      std::optional<std::string> provider_id = std::nullopt) {
    PipelineError error;
    error.message = std::move(message);
    error.connection_id = std::move(connection_id);
    error.provider_id = std::move(provider_id);
    error.category = category;
    return tl::unexpected(std::move(error));
}

// Local transforms and static texts answer without a provider.
PipelineResult<PreparedRequest> direct_answer(const domain::ActionDefinition& action, const std::string& clipboard) {
    // A static text is pasted exactly as written. A missing template gives an empty answer, and
    // the input text is empty. Every other non-AI mode is handled below as a local transform.
    if (action.mode == ActionMode::StaticTextPaste)
        return PreparedRequest{DirectAnswer{action.static_text_template.value_or(""), ""}};
    // An action with no transform config counts as "regex". Any other type fails as MissingConfig,
    // and the message names the type.
    std::string type = action.local_transform_config ? action.local_transform_config->type : "regex";
    if (type != "regex")
        return failure(i18n::t_key(UiTextKey::ErrorUnknownTransform, {{"transform_type", type}}),
                       ErrorCategory::MissingConfig);
    // The regex transform hands the text on unchanged: pattern and replacement are not applied.
    return PreparedRequest{DirectAnswer{clipboard, clipboard}};
}

// Starts from the config that is shared with other callers and then picks the system prompt. The
// transcribe prompt is used only when audio_mode is exactly "transcribe" and that prompt is set.
// Otherwise the plain system prompt is used, which may be none.
domain::ProviderConfig build_config(const ConnectionDefinition& connection, const std::optional<std::string>& key,
                                    const std::optional<domain::ProviderInfo>& info) {
    domain::ProviderConfig config = pipeline::connection_config(connection, key, info);
    if (connection.audio_mode == "transcribe" && connection.system_prompt_transcribe)
        config.system_prompt = connection.system_prompt_transcribe;
    else
        config.system_prompt = connection.system_prompt;
    return config;
}

}  // namespace

domain::ProviderConfig pipeline::connection_config(const ConnectionDefinition& connection,
                                                   const std::optional<std::string>& key,
                                                   const std::optional<domain::ProviderInfo>& info) {
    domain::ProviderConfig config;
    config.model = connection.model_id;
    // A key of "  abc \n" becomes "abc". No key gives an empty string, not none.
    config.api_key = key ? std::string(providers::text::trim(*key)) : std::string();
    config.auth_method = connection.auth_method;
    config.endpoint_url = connection.endpoint_url;
    // The connection's own endpoint wins. The provider's default fills in only when the connection
    // has none and the provider is known.
    if (!config.endpoint_url && info) config.endpoint_url = info->default_endpoint_url;
    config.token_url = connection.token_url;
    config.api_version = connection.api_version;
    // Every connection gets this same fixed temperature. Nothing in the connection changes it.
    config.temperature = 0.7;
    return config;
}

std::optional<std::string> pipeline::missing_endpoint(const ConnectionDefinition& connection,
                                                      const std::optional<domain::ProviderInfo>& info) {
    // Gives no message when the provider is unknown, when it needs no endpoint, or when the
    // connection or the provider supplies one. Only a provider that needs an endpoint, has no
    // default and meets a connection without a URL gets the message.
    if (!info || !info->requires_endpoint || connection.endpoint_url || info->default_endpoint_url) return std::nullopt;
    return info->display_name + " requires an endpoint URL";
}

Pipeline::Pipeline(std::shared_ptr<settings::SharedSettings> settings, GuardedSecretStore secret_store,
                   Guarded<domain::ClipboardPort> clipboard, Guarded<domain::ProviderRegistryPort> provider_registry)
    : settings_(std::move(settings)),
      secret_store_(std::move(secret_store)),
      clipboard_(std::move(clipboard)),
      provider_registry_(std::move(provider_registry)) {}

PipelineResult<ConnectionDefinition> Pipeline::choose_connection(const domain::ActionDefinition& action,
                                                                 bool with_image) const {
    // The lock is held for the whole choice, so routing defaults and connections come from one
    // consistent document. find_connection returns copies, so nothing points into the document
    // once the lock is gone.
    std::lock_guard lock(settings_->mutex);
    const settings::SettingsSchema& settings = settings_->document;
    const auto& routing = settings.routing_defaults;

    if (with_image) {
        // The action's own vision id overrides the routing default. An id that names no connection
        // falls through, with no error, to the language-model path below.
        const auto& id =
            action.vision_connection_id ? action.vision_connection_id : routing.default_vision_connection_id;
        // A vision connection is taken as it is; without one the image goes
        // to the language-model connection.
        if (id)
            if (auto vision = pipeline::find_connection(settings.connections, *id)) return *vision;
    }

    // Same order for the language-model connection: the action's id, then the routing default.
    // Having neither fails with no ids. An unknown id fails carrying that id as connection_id.
    const auto& id = action.llm_connection_id ? action.llm_connection_id : routing.default_llm_connection_id;
    if (!id) return failure(i18n::t_key(UiTextKey::ErrorNoConnection), ErrorCategory::MissingConfig);
    auto connection = pipeline::find_connection(settings.connections, *id);
    if (!connection) return failure(i18n::t_key(UiTextKey::ErrorConnDefNotFound), ErrorCategory::MissingConfig, *id);

    // Each required capability must appear in the connection's list. The first missing one fails
    // as CapabilityMismatch and is named in the message. An action with no requirements passes
    // with any connection.
    for (const auto& requirement : action.capability_requirements) {
        const auto& served = connection->capabilities;
        if (std::find(served.begin(), served.end(), requirement.capability) != served.end()) continue;
        std::string capability(domain::capability_text(requirement.capability));
        return failure(i18n::t_key(UiTextKey::ErrorCapabilityMismatchDetail,
                                   {{"connection_id", connection->connection_id}, {"capability", capability}}),
                       ErrorCategory::CapabilityMismatch, connection->connection_id, connection->provider_id);
    }
    return *connection;
}

PipelineResult<PreparedRequest> Pipeline::prepare(const domain::ActionDefinition& action,
                                                  const std::optional<std::string>& extra_prompt) const {
    TemplateVariables variables;
    std::string clipboard_text;
    std::optional<std::string> image;
    {
        auto lock = clipboard_.lock();
        // A clipboard that cannot be read counts as empty.
        if (auto text = clipboard_.object->read_text()) clipboard_text = std::move(*text);
        variables["clipboard"] = clipboard_text;
        // The text has already been copied out, so the lock can be released before the direct
        // answer is built.
        if (action.mode != ActionMode::AiTransform) {
            lock.unlock();
            return direct_answer(action, clipboard_text);
        }
        auto image_file = clipboard_.object->read_image();
        // read_image returns a nested optional, and the image is used only when both levels hold a
        // value. If the preparation fails or is stopped, there is simply no image and the run goes
        // on with text only.
        if (image_file && *image_file) {
            image = pipeline::prepare_image(std::move(**image_file), clipboard_.object->stopping());
            if (image) {
                variables["image_base64"] = *image;
                spdlog::info("Vision: Image captured from clipboard (base64)");
            }
        }
    }

    // Whether an image was captured decides if a vision connection is tried at all.
    auto connection = choose_connection(action, image.has_value());
    if (!connection) return tl::unexpected(std::move(connection.error()));

    std::optional<std::string> parent_provider;
    {
        // The settings lock is taken again, on its own, only to find the parent's provider. It is
        // released before the key lookup, which can wait and prompt the user.
        std::lock_guard lock(settings_->mutex);
        parent_provider = pipeline::parent_provider(settings_->document.connections, *connection);
    }
    SecretLookup key =
        pipeline::run_api_key(*secret_store_.mutex, secret_store_.object.get(), *connection, parent_provider);

    std::optional<domain::ProviderInfo> info;
    std::unique_ptr<domain::AiProvider> provider;
    {
        auto lock = provider_registry_.lock();
        info = provider_registry_.object->provider_info(connection->provider_id);
        // An unknown provider (no info) is treated as needing a key. The locked-keyring case is
        // checked first, so a locked keyring is reported as such rather than as a missing key. A
        // key made only of white space counts as missing.
        bool key_needed = !info || info->requires_auth;
        if (key_needed && !key.secret && key.locked)
            return failure(i18n::t_key(UiTextKey::ErrorKeyringLocked), ErrorCategory::AuthMissing,
                           connection->connection_id, connection->provider_id);
        if (key_needed && (!key.secret || providers::text::trim(*key.secret).empty()))
            return failure(i18n::t_key(UiTextKey::ErrorApiKeyMissing), ErrorCategory::AuthMissing,
                           connection->connection_id, connection->provider_id);
        // This may be null. `execute` reports that case as "Provider not initialized". The
        // registry lock ends with this block.
        provider = provider_registry_.object->create_provider(connection->provider_id);
    }
    // Never a client's built-in base instead: that is another vendor's.
    if (auto missing = pipeline::missing_endpoint(*connection, info))
        return failure(std::move(*missing), ErrorCategory::MissingConfig, connection->connection_id,
                       connection->provider_id);

    // The secret is passed untrimmed; connection_config trims it.
    domain::ProviderConfig config = build_config(*connection, key.secret, info);

    std::string_view extra;
    // The extra prompt is trimmed and then cut on a character boundary. The clipboard text is cut
    // to the same bound, and the warning fires only when the original was longer than that bound.
    if (extra_prompt) extra = pipeline::cut_to_bytes(providers::text::trim(*extra_prompt), pipeline::kMaxPromptBytes);
    std::string_view clipboard_cut = pipeline::cut_to_bytes(clipboard_text, pipeline::kMaxPromptBytes);
    if (clipboard_text.size() > pipeline::kMaxPromptBytes)
        spdlog::warn("Clipboard content truncated to {} chars", pipeline::kMaxPromptBytes);
    // This check only logs. The text is still sent unchanged.
    if (!clipboard_cut.empty() && pipeline::has_suspicious_pattern(clipboard_cut))
        spdlog::warn("Clipboard content contains suspicious pattern (possible prompt injection)");

    std::string user_text = pipeline::assemble_user_text(action.prompt_template, extra, clipboard_cut, variables);

    domain::ChatMessage message;
    message.role = "user";
    message.content = user_text;
    message.image_base64 = image;
    // Every message is marked "wav", text-only ones included.
    message.audio_format = "wav";

    ProviderRequest request;
    request.messages.push_back(std::move(message));
    request.config = std::move(config);
    request.provider = std::move(provider);
    request.connection = std::move(*connection);
    request.user_text = std::move(user_text);
    // The request keeps the full clipboard text, not the cut one. A failure in `execute` hands it
    // back.
    request.input_text = std::move(clipboard_text);
    request.image_base64 = std::move(image);
    return PreparedRequest{std::move(request)};
}

PipelineResult<PipelineOutput> Pipeline::execute(const domain::ActionDefinition& action,
                                                 const std::optional<std::string>& extra_prompt) const {
    auto prepared = prepare(action, extra_prompt);
    if (!prepared) return tl::unexpected(std::move(prepared.error()));

    // A direct answer becomes output with no image, without any provider involved.
    if (auto* direct = std::get_if<DirectAnswer>(&*prepared))
        return PipelineOutput{std::move(direct->text), std::move(direct->input_text), std::nullopt};

    auto& request = std::get<ProviderRequest>(*prepared);
    if (!request.provider) return failure("Provider not initialized", ErrorCategory::MissingConfig);
    if (!request.config) return failure("Provider config not initialized", ErrorCategory::MissingConfig);

    // The blocking call happens here, with no pipeline lock held.
    auto reply = request.provider->complete(request.messages, *request.config);
    if (reply) return PipelineOutput{std::move(*reply), std::move(request.input_text), std::move(request.image_base64)};

    // The provider's message is reworded according to whether an image was sent. The input text
    // and image travel with the error.
    PipelineError error;
    error.message = pipeline::provider_error_message(reply.error().message, request.image_base64.has_value());
    error.connection_id = request.connection.connection_id;
    error.provider_id = request.connection.provider_id;
    error.input_text = std::move(request.input_text);
    error.image_base64 = std::move(request.image_base64);
    error.category = ErrorCategory::ProviderError;
    return tl::unexpected(std::move(error));
}

}  // namespace korvala::application
