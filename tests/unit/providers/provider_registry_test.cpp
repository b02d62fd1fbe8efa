#include <gtest/gtest.h>

#include "application/provider_registry.hpp"
#include "infrastructure/providers/anthropic.hpp"
#include "infrastructure/providers/azure_openai.hpp"
#include "infrastructure/providers/google.hpp"
#include "infrastructure/providers/mistral.hpp"
#include "infrastructure/providers/mock.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::application {
namespace {

using Lists = std::map<std::string, std::vector<std::string>>;
using Strings = std::vector<std::string>;

class ProviderRegistryTest : public testing::ProviderTest {
protected:
    ProviderRegistry registry(const std::optional<std::string>& catalogue = std::nullopt) {
        auto path = dir.path() / "model_catalog.json";
        if (catalogue) testing::write_file(path, *catalogue);
        return ProviderRegistry::with_builtins(path);
    }
    testing::TempDir dir;
};

TEST_F(ProviderRegistryTest, BuiltInDescriptorsMatchTheirTable) {
    struct Row {
        std::string id, name, provider_class;
        Strings capabilities, auth_methods;
        bool requires_auth, requires_endpoint, hidden;
        int order;
        std::optional<std::string> endpoint;
        std::optional<std::string> key_page_path;
    };
    const std::vector<Row> rows{
        {"openai", "OpenAI", "cloud", {"llm", "stt", "embedding"}, {"api_key"}, true, false, false, 10, std::nullopt,
         "/settings/organization/api-keys"},
        {"groq", "Groq", "cloud", {"llm"}, {"api_key"}, true, false, false, 50, "https://api.groq.com/openai/v1",
         "/keys"},
        {"ollama", "Ollama (Local)", "local", {"llm"}, {"api_key"}, false, true, false, 80,
         "http://localhost:11434/v1", std::nullopt},
        {"openai-oss", "OpenAI OSS (Local)", "local", {"llm"}, {"api_key"}, false, true, false, 87,
         "http://localhost:1234/v1", std::nullopt},
        {"foundry-local", "Foundry Local", "local", {"llm"}, {"api_key"}, false, true, false, 85,
         "http://localhost:5272/v1", std::nullopt},
        {"azure-ai-inference", "Azure AI Inference", "cloud", {"llm"}, {"api_key"}, true, true, false, 70, std::nullopt,
         std::nullopt},
        {"azure-openai", "Azure OpenAI (Enterprise)", "cloud", {"llm", "stt"}, {"api_key", "oauth2"}, true, true, false,
         60, std::nullopt, std::nullopt},
        {"anthropic", "Anthropic", "cloud", {"llm"}, {"api_key"}, true, false, false, 30, std::nullopt, "/settings/keys"},
        {"google", "Google Gemini", "cloud", {"llm", "stt"}, {"api_key"}, true, false, false, 20, std::nullopt, "/apikey"},
        {"mistral", "Mistral", "cloud", {"llm", "stt"}, {"api_key"}, true, false, false, 40, std::nullopt, "/api-keys"},
        {"mock", "Mock (Testing)", "local", {"llm"}, {"api_key"}, false, false, true, 999, std::nullopt, std::nullopt},
    };
    auto r = registry();
    for (const auto& row : rows) {
        const auto* d = r.descriptor(row.id);
        ASSERT_NE(d, nullptr) << row.id;
        EXPECT_EQ(d->display_name, row.name);
        EXPECT_EQ(d->provider_class, row.provider_class) << row.id;
        EXPECT_EQ(d->capabilities, row.capabilities) << row.id;
        EXPECT_EQ(d->supported_auth_methods, row.auth_methods) << row.id;
        EXPECT_EQ(d->requires_auth, row.requires_auth) << row.id;
        EXPECT_EQ(d->requires_endpoint, row.requires_endpoint) << row.id;
        EXPECT_EQ(d->hidden, row.hidden) << row.id;
        EXPECT_EQ(d->display_order, row.order) << row.id;
        EXPECT_EQ(d->default_endpoint_url, row.endpoint) << row.id;
        if (row.key_page_path) {
            ASSERT_TRUE(d->api_key_help_url) << row.id;
            EXPECT_TRUE(d->api_key_help_url->starts_with("https://")) << row.id;
            EXPECT_TRUE(d->api_key_help_url->ends_with(*row.key_page_path)) << row.id;
        } else {
            EXPECT_FALSE(d->api_key_help_url) << row.id;
        }
    }
}

TEST_F(ProviderRegistryTest, ListsByDisplayOrderAndSortsAgainOnlyAfterARegistration) {
    auto r = registry();
    auto ids = [](const std::vector<ProviderDescriptor>& list) {
        Strings out;
        for (const auto& d : list) out.push_back(d.provider_id);
        return out;
    };
    EXPECT_FALSE(r.sorted_ids());
    const Strings expected{"openai", "google", "anthropic", "mistral", "groq", "azure-openai",
                           "azure-ai-inference", "ollama", "foundry-local", "openai-oss", "mock"};
    EXPECT_EQ(ids(r.list()), expected);
    ASSERT_TRUE(r.sorted_ids());
    const auto* cached = &*r.sorted_ids();
    EXPECT_EQ(ids(r.list()), expected);
    EXPECT_EQ(&*r.sorted_ids(), cached);

    ProviderDescriptor extra;
    extra.provider_id = "extra";
    extra.display_order = 45;
    r.register_provider(extra, [] { return std::make_unique<providers::MockProvider>(); });
    EXPECT_FALSE(r.sorted_ids());
    auto listed = ids(r.list());
    ASSERT_EQ(listed.size(), 12u);
    EXPECT_EQ(listed[4], "extra");
}

TEST_F(ProviderRegistryTest, ChildPresetsAndSetupHintsFollowEachModelPreset) {
    auto r = registry();
    const auto* openai = r.descriptor("openai");
    ASSERT_EQ(openai->child_presets.size(), 2u);
    const auto& transcribe = openai->child_presets[0];
    EXPECT_EQ(transcribe.preset_id, "transcribe");
    EXPECT_EQ(transcribe.label, "child_preset.transcribe_label");
    EXPECT_EQ(transcribe.description, "child_preset.transcribe_desc");
    EXPECT_EQ(transcribe.model_id, "gpt-4o-transcribe");
    EXPECT_EQ(transcribe.capabilities, Strings{"stt"});
    EXPECT_EQ(transcribe.default_for, Strings{"stt"});
    EXPECT_EQ(transcribe.default_priority, 0);
    const auto& audio = openai->child_presets[1];
    EXPECT_EQ(audio.preset_id, "audio");
    EXPECT_EQ(audio.label, "child_preset.audio_label");
    EXPECT_EQ(audio.model_id, "gpt-audio");
    EXPECT_EQ(audio.default_priority, 10);
    EXPECT_EQ(openai->setup_hint,
              "Tip: Use gpt-4.1 for text + vision, gpt-4o-transcribe for speech-to-text, gpt-audio for voice input via "
              "chat \xE2\x80\x94 here you can switch between answer in text or transcribe by using separate prompts. "
              "Add your (same) API key, it usually works for all.");
    EXPECT_EQ(openai->recommended_models->llm_model, "gpt-4.1");

    for (auto [id, stt] : std::vector<std::pair<std::string, std::string>>{
             {"azure-openai", "gpt-4o-transcribe"}, {"google", "gemini-3-flash-preview"},
             {"mistral", "voxtral-small-24b-2507"}}) {
        const auto* d = r.descriptor(id);
        ASSERT_EQ(d->child_presets.size(), 1u) << id;
        EXPECT_EQ(d->child_presets[0].model_id, stt);
        EXPECT_NE(d->setup_hint->find(", " + stt + " for speech-to-text. Add"), std::string::npos) << *d->setup_hint;
    }
    const auto* groq = r.descriptor("groq");
    EXPECT_TRUE(groq->child_presets.empty());
    EXPECT_EQ(groq->setup_hint, "Tip: Use llama-3.3-70b-versatile for text + vision. Add your (same) API key, it "
                                "usually works for all.");
    const auto* anthropic = r.descriptor("anthropic");
    EXPECT_EQ(anthropic->recommended_models->llm_model, "claude-opus-4-6");
    EXPECT_TRUE(anthropic->child_presets.empty());
    EXPECT_FALSE(anthropic->setup_hint);
    for (std::string id : {"ollama", "openai-oss", "foundry-local", "azure-ai-inference", "mock"}) {
        EXPECT_FALSE(r.descriptor(id)->recommended_models) << id;
        EXPECT_FALSE(r.descriptor(id)->setup_hint) << id;
    }
}

TEST_F(ProviderRegistryTest, BuiltInModelListsAndCapabilities) {
    auto r = registry();
    EXPECT_EQ(r.descriptor("openai")->curated_models.at("embedding"),
              (Strings{"text-embedding-3-large", "text-embedding-3-small"}));
    EXPECT_EQ(r.descriptor("mistral")->curated_models,
              (Lists{{"llm", {"mistral-large-2512", "mistral-medium-3.1", "mistral-small-3.2-24b-instruct",
                              "codestral-2508", "mistral-nemo", "mixtral-8x22b-instruct"}},
                     {"stt", {"voxtral-small-24b-2507"}}}));
    EXPECT_EQ(r.descriptor("ollama")->curated_models.at("llm").at(2), "gemma3:27b");
    EXPECT_TRUE(r.descriptor("mock")->curated_models.empty());

    const auto& openai_caps = r.descriptor("openai")->model_caps;
    EXPECT_EQ(openai_caps.at("gpt-4.1"), Strings{"llm"});
    EXPECT_EQ(openai_caps.at("gpt-audio"), Strings{"audio"});
    EXPECT_EQ(openai_caps.at("text-embedding-3-small"), Strings{"embedding"});
    auto google_caps = r.descriptor("google")->model_caps.at("gemini-2.5-pro");
    std::sort(google_caps.begin(), google_caps.end());
    EXPECT_EQ(google_caps, (Strings{"llm", "stt"}));
    EXPECT_EQ(r.descriptor("azure-openai")->model_caps.at("gpt-4o-mini-transcribe"), Strings{"stt"});
    EXPECT_TRUE(r.descriptor("groq")->model_caps.empty());
    EXPECT_TRUE(r.descriptor("ollama")->model_caps.empty());
}

TEST_F(ProviderRegistryTest, AppliesTheModelCatalogueToItsFourProviders) {
    auto r = registry(R"({"providers": {
        "openai": {"llm": [], "stt": ["catalogue-stt"]},
        "anthropic": {"llm": []},
        "google": {"llm": [{"model_id": "gemini-x", "caps": ["llm", "vision"]}]},
        "mistral": {"llm": ["mistral-x"]},
        "groq": {"llm": ["groq-x"]}}})");
    EXPECT_EQ(r.descriptor("openai")->curated_models.at("llm").front(), "gpt-4.1") << "an empty list is ignored";
    EXPECT_EQ(r.descriptor("openai")->curated_models.at("stt").size(), 3u) << "only llm lists come from the catalogue";
    EXPECT_TRUE(r.descriptor("anthropic")->curated_models.at("llm").empty());
    EXPECT_EQ(r.descriptor("google")->curated_models.at("llm"), Strings{"gemini-x"});
    EXPECT_EQ(r.descriptor("google")->model_caps.at("gemini-x"), Strings{"llm"}) << "derived from the lists";
    EXPECT_FALSE(r.descriptor("google")->model_caps.contains("gemini-2.5-flash-lite"));
    EXPECT_EQ(r.descriptor("mistral")->curated_models.at("llm"), Strings{"mistral-x"});
    EXPECT_EQ(r.descriptor("groq")->curated_models.at("llm").front(), "llama-3.3-70b-versatile");
    EXPECT_EQ(r.descriptor("google")->setup_hint->find("Tip: Use gemini-3-pro-preview"), 0u);

    auto with_caps = registry(R"({"providers": {
        "openai": {"llm": [{"model_id": "gpt-new", "caps": ["llm", "vision", "audio"]},
                           {"model_id": "gpt-4.1", "caps": ["llm", "vision"]}]}}})");
    const auto* openai = with_caps.descriptor("openai");
    EXPECT_EQ(openai->curated_models.at("llm"), (Strings{"gpt-new", "gpt-4.1"}));
    EXPECT_EQ(openai->model_caps.at("gpt-new"), (Strings{"llm", "vision", "audio"}));
    EXPECT_EQ(openai->model_caps.at("gpt-4.1"), (Strings{"llm", "vision"})) << "catalogue entries stay";
    EXPECT_EQ(openai->model_caps.at("o3"), Strings{"llm"}) << "built-in models are added";
}

TEST_F(ProviderRegistryTest, PortAndFactories) {
    auto r = registry();
    auto ollama = r.provider_info("ollama");
    ASSERT_TRUE(ollama);
    EXPECT_EQ(ollama->default_endpoint_url, "http://localhost:11434/v1");
    EXPECT_FALSE(ollama->requires_auth);
    auto openai = r.provider_info("openai");
    ASSERT_TRUE(openai);
    EXPECT_FALSE(openai->default_endpoint_url);
    EXPECT_TRUE(openai->requires_auth);
    EXPECT_FALSE(r.provider_info("nope"));

    auto unknown = r.get("nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Unknown provider: nope");
    EXPECT_EQ(r.create_provider("nope"), nullptr);

    auto is = [&]<class T>(const std::string& id) { return dynamic_cast<T*>(r.create_provider(id).get()) != nullptr; };
    for (std::string id : {"openai", "groq", "ollama", "openai-oss", "foundry-local", "azure-ai-inference"})
        EXPECT_TRUE(is.template operator()<providers::OpenAiCompatProvider>(id)) << id;
    EXPECT_TRUE(is.template operator()<providers::AzureOpenAiProvider>("azure-openai"));
    EXPECT_TRUE(is.template operator()<providers::AnthropicProvider>("anthropic"));
    EXPECT_TRUE(is.template operator()<providers::GoogleProvider>("google"));
    EXPECT_TRUE(is.template operator()<providers::MistralProvider>("mistral"));
    EXPECT_TRUE(is.template operator()<providers::MockProvider>("mock"));

    auto first = r.get("azure-openai");
    auto second = r.get("azure-openai");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->get(), second->get());
    EXPECT_EQ(dynamic_cast<providers::AzureOpenAiProvider&>(**second).cached_token_count(), 0u);
}

TEST_F(ProviderRegistryTest, ServiceWithoutABaseOfItsOwnNeverCallsTheClientsBuiltInOne) {
    // The fake stands where the OpenAI-compatible client's built-in base would lead.
    testing::FakeHttpServer fake;
    fake.post("/v1/chat/completions", [](const auto&, httplib::Response& res) {
        res.set_content(testing::openai_event("sent"), "text/event-stream");
    });
    fake.post("/v1/audio/transcriptions", [](const auto&, httplib::Response& res) {
        res.set_content(R"({"text":"sent"})", "application/json");
    });
    fake.start();
    ProviderClientSettings settings;
    for (std::string id : {"azure-ai-inference", "openai"}) settings.base_urls[id] = fake.url() + "/v1";
    auto r = ProviderRegistry::with_builtins(dir.path() / "model_catalog.json", settings);
    auto audio = dir.path() / "a.wav";
    testing::write_file(audio, "RIFF");

    domain::ProviderConfig config;
    config.model = "Phi-4";
    config.api_key = "azure-key";
    auto client = r.create_provider("azure-ai-inference");
    auto answer = client->complete(testing::one_message(), config);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Azure AI Inference requires an endpoint URL");
    EXPECT_EQ(answer.error().kind, domain::ProviderErrorKind::MissingEndpoint);
    auto text = client->transcribe(audio, config);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "Azure AI Inference requires an endpoint URL");
    EXPECT_TRUE(fake.requests().empty());

    // A service whose built-in base is its own still uses it.
    auto openai = r.create_provider("openai")->complete(testing::one_message(), config);
    ASSERT_TRUE(openai) << openai.error().message;
    // With an endpoint, the service is called there.
    config.endpoint_url = fake.url() + "/v1";
    EXPECT_TRUE(client->complete(testing::one_message(), config));
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(ProviderRegistryTest, ClientSettingsPointBuiltInClientsAtAnotherBase) {
    testing::FakeHttpServer fake;
    fake.post("/v1/chat/completions", [](const auto&, httplib::Response& res) {
        res.set_content(testing::openai_event("from fake"), "text/event-stream");
    });
    fake.start();
    ProviderClientSettings settings;
    settings.base_urls["openai"] = fake.url() + "/v1";
    auto r = ProviderRegistry::with_builtins(dir.path() / "model_catalog.json", settings);
    auto client = r.create_provider("openai");
    domain::ProviderConfig config;
    config.model = "gpt-4.1";
    auto answer = client->complete(testing::one_message(), config);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "from fake");
}

}  // namespace
}  // namespace korvala::application
