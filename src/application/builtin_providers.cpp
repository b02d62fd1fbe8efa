/*
 * Assembles the built-in provider list from one static table: each row becomes a descriptor
 * (display data, model lists, a model-to-capabilities map, child presets and a setup hint) paired
 * with a factory for the row's client. builtin_providers loads the model catalogue file once and
 * hands it to build_descriptor for every row, where the row's Catalogue and Caps settings decide
 * how far the catalogue replaces or extends the curated lists. Client options are built from the
 * settings when the factory is made and captured by value, so each later call to a factory uses
 * those options rather than reading the settings again.
 */
#include <algorithm>

#include "application/provider_registry.hpp"
#include "domain/ui_text.hpp"
#include "infrastructure/model_catalog_file.hpp"
#include "infrastructure/providers/anthropic.hpp"
#include "infrastructure/providers/azure_openai.hpp"
#include "infrastructure/providers/google.hpp"
#include "infrastructure/providers/mistral.hpp"
#include "infrastructure/providers/mock.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "infrastructure/providers/vendors.hpp"

namespace korvala::application {
namespace {

namespace vendors = providers::vendors;
using i18n::UiTextKey;

// Picks the client class factory_for builds; Mock has no case of its own and falls through to the
// mock factory after the switch.
enum class Client { OpenAiCompat, Azure, Anthropic, Google, Mistral, Mock };

// How a descriptor's model lists, presets and hint are derived.
enum class Catalogue { None, LlmIfNotEmpty, Llm };  // what the catalogue file may replace
// None leaves model_caps empty; CatalogueThenBuiltin starts from the catalogue and adds curated
// models it lacks; FromCurated inverts the final curated lists.
enum class Caps { None, CatalogueThenBuiltin, FromCurated };

// Rows are written positionally, so field order here must match the table; the three bools after
// auth_methods are requires_auth, requires_endpoint and hidden.
struct BuiltinRow {
    std::string_view id;
    std::string_view display_name;
    std::string_view provider_class;
    std::vector<std::string> capabilities;
    std::vector<std::string> auth_methods;
    bool requires_auth;
    bool requires_endpoint;
    bool hidden;
    std::int32_t display_order;
    std::optional<std::string_view> default_endpoint_url;
    std::optional<std::string_view> api_key_help_url;
    Client client;
    // Capability to model ids; the first id of a list is what model_for falls back to when the
    // preset names no model.
    ModelLists curated;
    std::optional<ModelPreset> preset;
    Catalogue catalogue;
    Caps caps;
    bool presets_and_hint;
};

// Built once; the output keeps this row order, while display_order is only passed on in the
// descriptor.
const std::vector<BuiltinRow>& builtin_rows() {
    static const std::vector<BuiltinRow> rows{
        {"openai", "OpenAI", "cloud", {"llm", "stt", "embedding"}, {"api_key"}, true, false, false, 10, std::nullopt,
         vendors::kOpenAiKeysPage, Client::OpenAiCompat,
         {{"llm", {"gpt-4.1", "gpt-4.1-mini", "gpt-4.1-nano", "gpt-5.2-codex", "gpt-5.2", "gpt-5.1", "gpt-5", "o3",
                   "o4-mini"}},
          {"stt", {"gpt-4o-transcribe-diarize", "gpt-4o-transcribe", "gpt-4o-mini-transcribe"}},
          {"audio", {"gpt-audio", "gpt-audio-mini"}},
          {"embedding", {"text-embedding-3-large", "text-embedding-3-small"}}},
         ModelPreset{"gpt-4.1", "gpt-4o-transcribe", "gpt-audio"}, Catalogue::LlmIfNotEmpty,
         Caps::CatalogueThenBuiltin, true},
        {"groq", "Groq", "cloud", {"llm"}, {"api_key"}, true, false, false, 50, vendors::kGroqBaseUrl,
         vendors::kGroqKeysPage, Client::OpenAiCompat,
         {{"llm", {"llama-3.3-70b-versatile", "llama-3.1-8b-instant", "gemma2-9b-it", "mixtral-8x7b-32768"}}},
         ModelPreset{"llama-3.3-70b-versatile", std::nullopt, std::nullopt}, Catalogue::None, Caps::None, true},
        {"ollama", "Ollama (Local)", "local", {"llm"}, {"api_key"}, false, true, false, 80,
         "http://localhost:11434/v1", std::nullopt, Client::OpenAiCompat,
         {{"llm", {"llama4-maverick", "llama4-scout", "gemma3:27b", "phi4", "mistral", "qwen3"}}}, std::nullopt,
         Catalogue::None, Caps::None, false},
        {"openai-oss", "OpenAI OSS (Local)", "local", {"llm"}, {"api_key"}, false, true, false, 87,
         "http://localhost:1234/v1", std::nullopt, Client::OpenAiCompat,
         {{"llm", {"gpt-oss-120b", "gpt-oss-20b", "gpt-oss-safeguard-20b"}}}, std::nullopt, Catalogue::None,
         Caps::None, false},
        {"foundry-local", "Foundry Local", "local", {"llm"}, {"api_key"}, false, true, false, 85,
         "http://localhost:5272/v1", std::nullopt, Client::OpenAiCompat,
         {{"llm", {"phi-4", "phi-4-mini", "phi-3.5-mini-instruct", "llama-3.2-3b-instruct"}}}, std::nullopt,
         Catalogue::None, Caps::None, false},
        {"azure-ai-inference", "Azure AI Inference", "cloud", {"llm"}, {"api_key"}, true, true, false, 70,
         std::nullopt, std::nullopt, Client::OpenAiCompat,
         {{"llm", {"Meta-Llama-3.1-405B-Instruct", "Mistral-large-2407", "Phi-4", "cohere-command-r-plus"}}},
         std::nullopt, Catalogue::None, Caps::None, false},
        {"azure-openai", "Azure OpenAI (Enterprise)", "cloud", {"llm", "stt"}, {"api_key", "oauth2"}, true, true,
         false, 60, std::nullopt, std::nullopt, Client::Azure,
         {{"llm", {"gpt-4.1", "gpt-4.1-mini", "gpt-5.2", "o3", "o4-mini"}},
          {"stt", {"gpt-4o-transcribe", "gpt-4o-mini-transcribe"}}},
         ModelPreset{"gpt-4.1", "gpt-4o-transcribe", std::nullopt}, Catalogue::None, Caps::FromCurated, true},
        {"anthropic", "Anthropic", "cloud", {"llm"}, {"api_key"}, true, false, false, 30, std::nullopt,
         vendors::kAnthropicKeysPage, Client::Anthropic,
         {{"llm", {"claude-opus-4-6", "claude-sonnet-4-5", "claude-sonnet-4", "claude-opus-4-5", "claude-haiku-4-5",
                   "claude-3-7-sonnet", "claude-opus-4-1", "claude-opus-4", "claude-3-5-haiku"}}},
         ModelPreset{"claude-opus-4-6", std::nullopt, std::nullopt}, Catalogue::Llm, Caps::CatalogueThenBuiltin,
         false},
        {"google", "Google Gemini", "cloud", {"llm", "stt"}, {"api_key"}, true, false, false, 20, std::nullopt,
         vendors::kGoogleKeysPage, Client::Google,
         {{"llm", {"gemini-3-pro-preview", "gemini-3-flash-preview", "gemini-2.5-pro", "gemini-2.5-flash",
                   "gemini-2.5-flash-lite"}},
          {"stt", {"gemini-3-pro-preview", "gemini-3-flash-preview", "gemini-2.5-pro", "gemini-2.5-flash"}}},
         ModelPreset{"gemini-3-pro-preview", "gemini-3-flash-preview", std::nullopt}, Catalogue::Llm,
         Caps::FromCurated, true},
        {"mistral", "Mistral", "cloud", {"llm", "stt"}, {"api_key"}, true, false, false, 40, std::nullopt,
         vendors::kMistralKeysPage, Client::Mistral,
         {{"llm", {"mistral-large-2512", "mistral-medium-3.1", "mistral-small-3.2-24b-instruct", "codestral-2508",
                   "mistral-nemo", "mixtral-8x22b-instruct"}},
          {"stt", {"voxtral-small-24b-2507"}}},
         ModelPreset{"mistral-large-2512", "voxtral-small-24b-2507", std::nullopt}, Catalogue::Llm, Caps::FromCurated,
         true},
        {"mock", "Mock (Testing)", "local", {"llm"}, {"api_key"}, false, false, true, 999, std::nullopt, std::nullopt,
         Client::Mock, {}, std::nullopt, Catalogue::None, Caps::None, false},
    };
    return rows;
}

// The preset's model wins for llm, stt and audio; any other capability, or one the preset leaves
// empty, falls back to the first curated model, and to nothing when that list is missing or empty.
std::optional<std::string> model_for(std::string_view capability, const ModelPreset& preset,
                                     const ModelLists& curated) {
    if (capability == "llm" && preset.llm_model) return preset.llm_model;
    if (capability == "stt" && preset.stt_model) return preset.stt_model;
    if (capability == "audio" && preset.audio_model) return preset.audio_model;
    auto found = curated.find(std::string(capability));
    if (found == curated.end() || found->second.empty()) return std::nullopt;
    return found->second.front();
}

// One preset per companion model found: for the openai row, transcribe uses gpt-4o-transcribe
// (order 0) and audio uses gpt-audio (order 10); the groq row has neither in its preset or curated
// lists and gets none.
std::vector<ChildPreset> child_presets(const ModelPreset& preset, const ModelLists& curated) {
    std::vector<ChildPreset> presets;
    if (auto stt = model_for("stt", preset, curated))
        presets.push_back({"transcribe", "child_preset.transcribe_label", "child_preset.transcribe_desc", *stt,
                           {"stt"}, {"stt"}, 0});
    if (auto audio = model_for("audio", preset, curated))
        presets.push_back(
            {"audio", "child_preset.audio_label", "child_preset.audio_desc", *audio, {"stt"}, {"stt"}, 10});
    return presets;
}

// No llm model means no hint at all; otherwise the stt and audio pieces are each added only when
// model_for finds a model, and the joined text fills companion_suffix, which is empty when neither
// exists.
std::optional<std::string> setup_hint(const ModelPreset& preset, const ModelLists& curated) {
    auto llm = model_for("llm", preset, curated);
    if (!llm) return std::nullopt;
    std::string suffix;
    if (auto stt = model_for("stt", preset, curated))
        suffix += i18n::t_key(UiTextKey::HintSetupTemplateStt, {{"stt_model", *stt}});
    if (auto audio = model_for("audio", preset, curated))
        suffix += i18n::t_key(UiTextKey::HintSetupTemplateAudioSuffix, {{"audio_model", *audio}});
    return i18n::t_key(UiTextKey::HintSetupTemplate, {{"llm_model", *llm}, {"companion_suffix", suffix}});
}

// Inverts capability-to-models into model-to-capabilities, skipping duplicates; with the google
// row's curated lists, gemini-2.5-pro is under llm and stt and so gets both, while
// gemini-2.5-flash-lite gets only llm.
ModelLists caps_from_curated(const ModelLists& curated) {
    ModelLists caps;
    for (const auto& [capability, models] : curated)
        for (const auto& model : models) {
            auto& list = caps[model];
            if (std::find(list.begin(), list.end(), capability) == list.end()) list.push_back(capability);
        }
    return caps;
}

ProviderFactory factory_for(const BuiltinRow& row, const ProviderClientSettings& settings) {
    providers::ClientOptions options;
    options.ca_file = settings.ca_file;
    // A per-provider base URL from the settings is looked up by the row id.
    if (auto base = settings.base_urls.find(std::string(row.id)); base != settings.base_urls.end())
        options.base_url = base->second;
    // The OpenAI-compatible client's built-in base is OpenAI's; another service
    // without a default endpoint has no base of its own.
    if (row.client == Client::OpenAiCompat && row.id != "openai" && !row.default_endpoint_url)
        options.endpoint_required_by = std::string(row.display_name);
    switch (row.client) {
        case Client::OpenAiCompat:
            return [options] { return std::make_unique<providers::OpenAiCompatProvider>(options); };
        case Client::Azure:
            // The Azure client takes only the CA file; base URLs and endpoint_required_by are not
            // passed to it.
            return [ca = settings.ca_file] {
                providers::AzureOptions azure;
                azure.ca_file = ca;
                return std::make_unique<providers::AzureOpenAiProvider>(std::move(azure));
            };
        case Client::Anthropic:
            return [options] { return std::make_unique<providers::AnthropicProvider>(options); };
        case Client::Google:
            return [options] { return std::make_unique<providers::GoogleProvider>(options); };
        case Client::Mistral:
            return [options] { return std::make_unique<providers::MistralProvider>(options); };
        case Client::Mock:
            break;
    }
    // Reached by Mock through the break, and by any value outside the enum.
    return [] { return std::make_unique<providers::MockProvider>(); };
}

// `catalog` is the saved model catalogue, or null when there is none.
ProviderDescriptor build_descriptor(const BuiltinRow& row, const json::Json* catalog) {
    // Row fields are copied first; model lists come next because the caps and preset steps below
    // read d.curated_models after catalogue replacement.
    ProviderDescriptor d;
    d.provider_id = row.id;
    d.display_name = row.display_name;
    d.capabilities = row.capabilities;
    d.provider_class = row.provider_class;
    d.supported_auth_methods = row.auth_methods;
    if (row.default_endpoint_url) d.default_endpoint_url = std::string(*row.default_endpoint_url);
    if (row.api_key_help_url) d.api_key_help_url = std::string(*row.api_key_help_url);
    d.recommended_models = row.preset;
    d.display_order = row.display_order;
    d.requires_auth = row.requires_auth;
    d.requires_endpoint = row.requires_endpoint;
    d.hidden = row.hidden;

    d.curated_models = row.curated;
    // Only the llm list can be replaced; stt, audio and embedding lists stay as curated. With an
    // empty catalogue llm list, the openai row (LlmIfNotEmpty) keeps its curated models while the
    // anthropic row (Llm) ends with none.
    if (row.catalogue != Catalogue::None && catalog) {
        auto listed = model_catalog::provider_models(*catalog, row.id);
        auto llm = listed.find("llm");
        if (llm != listed.end() && (row.catalogue == Catalogue::Llm || !llm->second.empty()))
            d.curated_models["llm"] = llm->second;
    }
    if (row.caps == Caps::CatalogueThenBuiltin) {
        // try_emplace never overwrites a catalogue entry; a curated model missing from it gets a
        // one-capability list from the first curated list visited that holds it.
        if (catalog) d.model_caps = model_catalog::provider_model_caps(*catalog, row.id);
        for (const auto& [capability, models] : row.curated)
            for (const auto& model : models) d.model_caps.try_emplace(model, std::vector<std::string>{capability});
    } else if (row.caps == Caps::FromCurated) {
        d.model_caps = caps_from_curated(d.curated_models);
    }
    // A row needs both presets_and_hint and a preset; the anthropic row has a preset but gets
    // neither child presets nor a hint, only recommended_models.
    if (row.presets_and_hint && row.preset) {
        d.child_presets = child_presets(*row.preset, d.curated_models);
        d.setup_hint = setup_hint(*row.preset, d.curated_models);
    }
    return d;
}

}  // namespace

// One descriptor-factory pair per table row. When load yields nothing, descriptors use the curated
// lists alone and CatalogueThenBuiltin caps come only from the table.
std::vector<std::pair<ProviderDescriptor, ProviderFactory>> builtin_providers(
    const std::filesystem::path& model_catalog_path, const ProviderClientSettings& settings) {
    std::vector<std::pair<ProviderDescriptor, ProviderFactory>> out;
    // Read once for all providers: the file may be tens of megabytes.
    const auto catalog = model_catalog::load(model_catalog_path);
    for (const auto& row : builtin_rows())
        out.emplace_back(build_descriptor(row, catalog ? &*catalog : nullptr), factory_for(row, settings));
    return out;
}

}  // namespace korvala::application
