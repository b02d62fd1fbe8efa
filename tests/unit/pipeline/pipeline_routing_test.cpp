/*
 * Tests how Pipeline::prepare chooses a connection, checks capabilities, finds the API key and
 * fills the provider settings; the file also tests find_connection and two failures that only
 * execute reports. Most tests run a table of cases. Each case rebuilds the settings, secrets or
 * guards it needs in the fixture before calling pipeline(), then compares either the resulting
 * ProviderRequest or a PipelineError built from Expected. Failures at this stage carry no input
 * text or image, which expect_error states by passing nullopt for both.
 */
#include <gtest/gtest.h>

#include "unit/pipeline/pipeline_fixture.hpp"

namespace korvala::application {
namespace {

using domain::Capability;
using testing::ai_action;
using testing::connection;

// These are the PipelineError fields a preparation failure is expected to fill; the remaining two
// are expected empty.
struct Expected {
    std::string message;
    ErrorCategory category;
    std::optional<std::string> connection_id;
    std::optional<std::string> provider_id;
};

// These are the exact user-facing messages; the tests compare them in full.
const std::string kNoConnection = "No AI connection configured for this action.";
const std::string kNotFound = "Connection definition not found.";
const std::string kKeyMissing = "API Key missing for this connection.";
const std::string kKeyringLocked = "The keyring is locked. Unlock it to use this connection's API key.";

class PipelineRouting : public testing::PipelineFixture {
protected:
    // ASSERT_FALSE returns from this helper only, so each caller continues to the next case
    // itself.
    void expect_error(const PipelineResult<PreparedRequest>& result, const Expected& expected) {
        ASSERT_FALSE(result) << "expected: " << expected.message;
        EXPECT_EQ(result.error(), (PipelineError{expected.message, expected.connection_id, expected.provider_id,
                                                 std::nullopt, std::nullopt, expected.category}));
    }
};

TEST_F(PipelineRouting, ChoosesTheConnectionAndChecksTheRequirements) {
    struct Case {
        const char* name;
        bool image;
        std::optional<std::string> action_llm;
        std::optional<std::string> action_vision;
        std::optional<std::string> default_llm;
        std::optional<std::string> default_vision;
        std::vector<Capability> requirements;
        // A string names the connection that must be chosen. An Expected holds the error that must
        // be returned instead.
        std::variant<std::string, Expected> outcome;  // the connection chosen, or the error
    };
    // The message names both the connection and the first capability it lacks.
    const std::string mismatch = "Connection 'c-llm' does not support required capability 'vision'.";
    // With an image, the action's vision id is tried first and then the default vision id. A
    // vision connection that is found is used without a capability check: the Embedding
    // requirement does not stop c-vision. If neither vision id resolves, or there is no image, the
    // action's LLM id is tried and then the default LLM id. That connection must serve every
    // requirement. An unknown LLM id fails with kNotFound and reports the id but no provider, and
    // ids must match exactly in case.
    const std::vector<Case> cases{
        {"action's llm before the default", false, "c-vision", {}, "c-llm", {}, {}, std::string("c-vision")},
        {"default llm", false, {}, {}, "c-llm", {}, {Capability::Llm}, std::string("c-llm")},
        {"no id anywhere", false, {}, {}, {}, {}, {}, Expected{kNoConnection, ErrorCategory::MissingConfig, {}, {}}},
        {"unknown id",
         false,
         "c-gone",
         {},
         "c-llm",
         {},
         {},
         Expected{kNotFound, ErrorCategory::MissingConfig, "c-gone", {}}},
        {"ids are case-sensitive",
         false,
         "C-LLM",
         {},
         {},
         {},
         {},
         Expected{kNotFound, ErrorCategory::MissingConfig, "C-LLM", {}}},
        {"requirement not served",
         false,
         {},
         {},
         "c-llm",
         {},
         {Capability::Llm, Capability::Vision},
         Expected{mismatch, ErrorCategory::CapabilityMismatch, "c-llm", "openai"}},
        {"a vision id without an image is not used",
         false,
         {},
         "c-vision",
         "c-llm",
         "c-vision",
         {},
         std::string("c-llm")},
        {"image to the action's vision connection, unchecked",
         true,
         "c-llm",
         "c-vision",
         {},
         {},
         {Capability::Embedding},
         std::string("c-vision")},
        {"image to the default vision connection", true, "c-llm", {}, {}, "c-vision", {}, std::string("c-vision")},
        {"image without a vision connection goes to the llm, checked",
         true,
         {},
         {},
         "c-llm",
         {},
         {Capability::Vision},
         Expected{mismatch, ErrorCategory::CapabilityMismatch, "c-llm", "openai"}},
        {"image with an unknown vision id falls through", true, {}, "c-gone", "c-llm", {}, {}, std::string("c-llm")},
    };
    // c-vision has its own key, so any failure in this test comes from routing and never from a
    // missing key.
    settings->document.connections.push_back(
        connection("c-vision", "openai", {Capability::Llm, Capability::Vision}, server.url() + "/v1"));
    secrets->put("c-vision", "api_key", "sk-vision");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The board holds a 4x3 PNG only in cases that have an image.
        board->set_contents_as_other_app("some text", c.image ? std::optional(testing::png_of(4, 3)) : std::nullopt);
        settings->document.routing_defaults.default_llm_connection_id = c.default_llm;
        settings->document.routing_defaults.default_vision_connection_id = c.default_vision;
        auto action = ai_action("a");
        action.llm_connection_id = c.action_llm;
        action.vision_connection_id = c.action_vision;
        for (auto capability : c.requirements) action.capability_requirements.push_back({capability, 0});

        // prepare is called rather than execute, so no case reaches the server.
        auto result = pipeline().prepare(action, std::nullopt);
        if (const auto* expected = std::get_if<Expected>(&c.outcome)) {
            expect_error(result, *expected);
            continue;
        }
        ASSERT_TRUE(result) << result.error().message;
        auto& request = std::get<ProviderRequest>(*result);
        EXPECT_EQ(request.connection.connection_id, std::get<std::string>(c.outcome));
        // The image travels whichever connection takes it.
        EXPECT_EQ(request.messages[0].image_base64.has_value(), c.image);
        EXPECT_EQ(request.image_base64, request.messages[0].image_base64);
    }
}

TEST_F(PipelineRouting, TakesTheKeyOfTheConnectionOrItsParent) {
    struct Case {
        const char* name;
        std::string provider_id;
        std::optional<std::string> parent_id;
        // The table maps each connection id to its stored key value.
        std::vector<std::pair<std::string, std::string>> secrets;  // connection id -> key
        std::variant<std::string, Expected> outcome;               // the key sent, or the error
    };
    const Expected missing{kKeyMissing, ErrorCategory::AuthMissing, "c-x", "openai"};
    // The connection's own key is used first and its parent's second. Keys are trimmed, so "
    // sk-own \n" becomes "sk-own", and a key of only whitespace counts as missing. Provider ollama
    // needs no key and gets "". The unknown provider acme requires a key; with one, preparation
    // succeeds without a provider object.
    const std::vector<Case> cases{
        {"own key, trimmed", "openai", {}, {{"c-x", "  sk-own \n"}}, std::string("sk-own")},
        {"parent's key", "openai", "c-parent", {{"c-parent", "sk-parent"}}, std::string("sk-parent")},
        {"own key before the parent's",
         "openai",
         "c-parent",
         {{"c-x", "sk-own"}, {"c-parent", "sk-parent"}},
         std::string("sk-own")},
        {"no key", "openai", {}, {}, missing},
        {"parent without a key", "openai", "c-parent", {}, missing},
        {"blank key", "openai", {}, {{"c-x", " \t\n"}}, missing},
        {"local provider needs no key", "ollama", {}, {}, std::string("")},
        {"unknown provider needs a key",
         "acme",
         {},
         {},
         Expected{kKeyMissing, ErrorCategory::AuthMissing, "c-x", "acme"}},
        {"unknown provider with a key", "acme", {}, {{"c-x", "k"}}, std::string("k")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store and guard in each case keep keys from an earlier case out of this one.
        secrets = std::make_shared<testing::MemorySecretStore>();
        secret_guard = application::GuardedSecretStore::with_own_lock(secrets);
        for (const auto& [id, key] : c.secrets) secrets->put(id, "api_key", key);
        auto conn = connection("c-x", c.provider_id, {Capability::Llm}, server.url() + "/v1");
        conn.parent_id = c.parent_id;
        settings->document.connections = {conn};
        if (c.parent_id)
            settings->document.connections.push_back(connection(*c.parent_id, c.provider_id, {Capability::Llm}));
        auto action = ai_action("a");
        action.llm_connection_id = "c-x";

        auto result = pipeline().prepare(action, std::nullopt);
        if (const auto* expected = std::get_if<Expected>(&c.outcome)) {
            expect_error(result, *expected);
            continue;
        }
        ASSERT_TRUE(result) << result.error().message;
        auto& request = std::get<ProviderRequest>(*result);
        ASSERT_TRUE(request.config);
        EXPECT_EQ(request.config->api_key, std::get<std::string>(c.outcome));
        // Only a known provider id yields a provider instance. acme leaves it null, and execute
        // later reports that, as UnknownProviderWithAKeyFailsAtTheCall shows.
        EXPECT_EQ(request.provider != nullptr, c.provider_id != "acme");
    }
}

// A key goes only to the provider it was saved for: a connection switched
// to another provider, or a child whose parent's key was saved for another
// provider, has none.
TEST_F(PipelineRouting, KeyIsSentOnlyToTheProviderItWasSavedFor) {
    struct Item {
        std::string id;
        std::optional<std::string> provider;  // none: saved before providers were recorded
        std::string key;
    };
    struct Case {
        const char* name;
        std::string provider_id;  // of c-x
        std::optional<std::string> parent_provider;
        std::vector<Item> items;
        std::optional<std::string> sent;  // none: the key is missing
    };
    // A key saved with a provider id is used only for a connection of that provider. When c-x
    // holds keys for two providers, the one matching its current provider is taken. An item saved
    // with no provider counts as belonging to the connection that owns it. A parent's unmarked key
    // therefore reaches the child only when parent and child share a provider.
    const std::vector<Case> cases{
        {"own key saved for the provider", "openai", {}, {{"c-x", "openai", "sk-o"}}, "sk-o"},
        {"own key saved for another provider", "google", {}, {{"c-x", "openai", "sk-o"}}, {}},
        {"own keys for both: the provider's", "google", {}, {{"c-x", "openai", "sk-o"}, {"c-x", "google", "g"}}, "g"},
        {"own unmarked item is the provider's", "openai", {}, {{"c-x", {}, "sk-old"}}, "sk-old"},
        {"parent's key for the child's provider", "openai", "anthropic",
         {{"c-p", "anthropic", "sk-ant"}, {"c-p", "openai", "sk-o"}}, "sk-o"},
        {"parent's key only for its own provider", "openai", "anthropic", {{"c-p", "anthropic", "sk-ant"}}, {}},
        {"parent's unmarked item, parent on another provider", "openai", "anthropic", {{"c-p", {}, "sk-old"}}, {}},
        {"parent's unmarked item, same provider", "openai", "openai", {{"c-p", {}, "sk-old"}}, "sk-old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        secrets = std::make_shared<testing::MemorySecretStore>();
        secret_guard = application::GuardedSecretStore::with_own_lock(secrets);
        // The optional fourth argument records which provider the key was saved for.
        for (const auto& item : c.items) secrets->put(item.id, "api_key", item.key, item.provider);
        auto conn = connection("c-x", c.provider_id, {Capability::Llm}, server.url() + "/v1");
        settings->document.connections = {conn};
        if (c.parent_provider) {
            // c-x becomes the child of c-p, which runs on the case's parent provider.
            settings->document.connections[0].parent_id = "c-p";
            settings->document.connections.push_back(connection("c-p", *c.parent_provider, {Capability::Llm}));
        }
        auto action = ai_action("a");
        action.llm_connection_id = "c-x";
        auto result = pipeline().prepare(action, std::nullopt);
        if (!c.sent) {
            // The error names the child connection and the child's provider, even when the key was
            // sought from the parent.
            expect_error(result, Expected{kKeyMissing, ErrorCategory::AuthMissing, "c-x", c.provider_id});
            continue;
        }
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(std::get<ProviderRequest>(*result).config->api_key, *c.sent);
    }
}

TEST_F(PipelineRouting, LockedKeyringIsAskedToUnlockOnceWithNoLockHeld) {
    secrets->put("c-x", "api_key", "sk-locked");
    settings->document.connections = {connection("c-x", "openai", {Capability::Llm}, server.url() + "/v1")};
    auto action = ai_action("a");
    action.llm_connection_id = "c-x";
    // The store runs this callback while asking for an unlock. If try_lock succeeds there, the
    // pipeline released the secret-store mutex before asking.
    auto lock_free = [this] {
        std::unique_lock held(*secret_guard.mutex, std::try_to_lock);
        EXPECT_TRUE(held.owns_lock()) << "the secret-store lock is held while the user is asked";
    };

    secrets->lock_keyring(/*grant=*/true, lock_free);
    auto granted = pipeline().prepare(action, std::nullopt);
    ASSERT_TRUE(granted) << granted.error().message;
    EXPECT_EQ(std::get<ProviderRequest>(*granted).config->api_key, "sk-locked");
    // unlock_requests counts across calls: one per locked prepare, so it reaches 2 after the
    // refused attempt.
    EXPECT_EQ(secrets->unlock_requests(), 1);

    // Refused: the run says the keyring is locked, not that the key is missing.
    secrets->lock_keyring(/*grant=*/false, lock_free);
    // After a refused unlock the error reports the locked keyring, still in the AuthMissing
    // category.
    expect_error(pipeline().prepare(action, std::nullopt),
                 Expected{kKeyringLocked, ErrorCategory::AuthMissing, "c-x", "openai"});
    EXPECT_EQ(secrets->unlock_requests(), 2);
}

TEST_F(PipelineRouting, UnknownProviderWithAKeyFailsAtTheCall) {
    secrets->put("c-x", "api_key", "k");
    settings->document.connections = {connection("c-x", "acme", {Capability::Llm})};
    auto action = ai_action("a");
    action.llm_connection_id = "c-x";
    // execute is used because prepare accepts acme when it has a key. The failure comes only when
    // the missing provider would be called, and that error carries no connection or provider id.
    auto result = pipeline().execute(action, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (PipelineError{"Provider not initialized", std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, ErrorCategory::MissingConfig}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PipelineRouting, ProviderWithoutAnEndpointOfItsOwnFailsBeforeAnyRequest) {
    // The fake stands where the OpenAI-compatible client's built-in base would lead.
    ProviderClientSettings clients;
    // Only azure-ai-inference gets a base URL pointing at the fake server. The server must still
    // see no request, so the endpoint check fails before that base is used.
    clients.base_urls["azure-ai-inference"] = server.url() + "/v1";
    // The registry and its guard are rebuilt so the pipeline sees these client settings.
    registry = std::make_shared<ProviderRegistry>(ProviderRegistry::with_builtins(home.path() / "mc.json", clients));
    registry_guard = Guarded<domain::ProviderRegistryPort>::with_own_lock(registry);
    const std::vector<std::pair<std::string, std::string>> providers{
        {"azure-ai-inference", "Azure AI Inference"}, {"azure-openai", "Azure OpenAI (Enterprise)"}};
    for (const auto& [provider_id, name] : providers) {
        SCOPED_TRACE(provider_id);
        settings->document.connections = {connection("c-az", provider_id, {Capability::Llm})};
        // The key is present, so the only thing missing for these connections is an endpoint URL.
        secrets->put("c-az", "api_key", "azure-key");
        auto action = ai_action("a");
        action.llm_connection_id = "c-az";
        auto result = pipeline().execute(action, std::nullopt);
        ASSERT_FALSE(result);
        // The message uses the provider's display name from the list above, and the error names
        // the connection and provider.
        EXPECT_EQ(result.error(), (PipelineError{name + " requires an endpoint URL", "c-az", provider_id, std::nullopt,
                                                 std::nullopt, ErrorCategory::MissingConfig}));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PipelineRouting, BuildsTheProviderSettingsFromTheConnection) {
    struct Case {
        const char* name;
        std::string provider_id;
        std::optional<std::string> endpoint;
        std::optional<std::string> audio_mode;
        std::optional<std::string> transcribe_prompt;
        std::optional<std::string> expected_endpoint;
        std::string expected_system_prompt;
    };
    // The connection's own endpoint is used first; otherwise the provider's default, such as
    // ollama's local URL; otherwise none. openai and acme get no default. The transcribe prompt
    // replaces the system prompt only when audio_mode is "transcribe" and that prompt is set.
    const std::vector<Case> cases{
        {"own endpoint", "ollama", "http://127.0.0.1:9/v1", {}, {}, "http://127.0.0.1:9/v1", "Be helpful."},
        {"provider's default endpoint", "ollama", {}, {}, {}, "http://localhost:11434/v1", "Be helpful."},
        {"no endpoint at all", "openai", {}, {}, {}, std::nullopt, "Be helpful."},
        {"unknown provider has no default", "acme", {}, {}, {}, std::nullopt, "Be helpful."},
        {"transcribe prompt in transcribe mode",
         "openai",
         {},
         "transcribe",
         "Write down.",
         std::nullopt,
         "Write down."},
        {"transcribe mode without its prompt", "openai", {}, "transcribe", {}, std::nullopt, "Be helpful."},
        {"transcribe prompt in another mode", "openai", {}, "audio", "Write down.", std::nullopt, "Be helpful."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = connection("c-x", c.provider_id, {Capability::Llm}, c.endpoint);
        conn.audio_mode = c.audio_mode;
        conn.system_prompt_transcribe = c.transcribe_prompt;
        // Auth method, token URL and API version are set on every case and must pass into the
        // config unchanged, whatever the provider.
        conn.auth_method = "oauth2";
        conn.token_url = "https://127.0.0.1:1/token";
        conn.api_version = "2024-10-21";
        settings->document.connections = {conn};
        secrets->put("c-x", "api_key", "sk-x");
        auto action = ai_action("a");
        action.llm_connection_id = "c-x";

        auto request = prepared(action);
        ASSERT_TRUE(request.config);
        const domain::ProviderConfig& config = *request.config;
        EXPECT_EQ(config.model, "model-of-c-x");
        EXPECT_EQ(config.api_key, "sk-x");
        EXPECT_EQ(config.auth_method, "oauth2");
        EXPECT_EQ(config.endpoint_url, c.expected_endpoint);
        EXPECT_EQ(config.system_prompt, c.expected_system_prompt);
        // Language and prompt stay unset, and the temperature is 0.7 in every case.
        EXPECT_EQ(config.language, std::nullopt);
        EXPECT_EQ(config.prompt, std::nullopt);
        EXPECT_EQ(config.token_url, "https://127.0.0.1:1/token");
        EXPECT_EQ(config.api_version, "2024-10-21");
        EXPECT_DOUBLE_EQ(config.temperature, 0.7);
    }
}

TEST(PipelineHelpers, FindConnectionTakesTheFirstExactMatch) {
    auto first = connection("dup", "openai", {Capability::Llm});
    auto second = connection("dup", "anthropic", {Capability::Llm});
    std::vector<domain::ConnectionDefinition> list{connection("other", "google", {}), first, second};
    // With duplicate ids the first in list order is returned, so the openai entry wins over the
    // anthropic one. Matching is case-sensitive, and an empty id matches nothing.
    EXPECT_EQ(pipeline::find_connection(list, "dup"), first);
    EXPECT_EQ(pipeline::find_connection(list, "Dup"), std::nullopt);
    EXPECT_EQ(pipeline::find_connection(list, ""), std::nullopt);
}

}  // namespace
}  // namespace korvala::application
