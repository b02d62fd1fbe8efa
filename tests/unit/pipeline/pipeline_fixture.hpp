/*
 * Shared setup for the pipeline tests. It provides a loopback OpenAI-compatible server whose chat
 * route forwards to the replaceable chat member, and settings holding one LLM connection, c-llm,
 * whose key is stored in the secret store. It also provides guarded handles over an in-memory
 * clipboard, that secret store and the built-in provider registry. Helpers build connections and
 * actions with predictable fields, encode test PNGs, and read back what was prepared or sent.
 * Tests may change settings, secrets, guards or chat before calling pipeline(), because each call
 * constructs a new Pipeline from the current members.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/pipeline.hpp"
#include "application/provider_registry.hpp"
#include "doubles/fake_http_server.hpp"
#include "doubles/keystroke_recorder.hpp"
#include "doubles/memory_clipboard.hpp"
#include "doubles/memory_secret_store.hpp"
#include "infrastructure/clipboard/image_codec.hpp"
#include "infrastructure/clipboard/system_clipboard.hpp"
#include "support/test_support.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::testing {

using domain::Capability;

// Display name and model are derived from the id: "c-llm" gives "model-of-c-llm". The system
// prompt is fixed, so tests can predict both in a request body.
inline domain::ConnectionDefinition connection(std::string id, std::string provider_id,
                                               std::vector<Capability> capabilities,
                                               std::optional<std::string> endpoint = std::nullopt) {
    domain::ConnectionDefinition c;
    c.connection_id = std::move(id);
    c.display_name = c.connection_id;
    c.provider_id = std::move(provider_id);
    c.capabilities = std::move(capabilities);
    c.model_id = "model-of-" + c.connection_id;
    c.endpoint_url = std::move(endpoint);
    c.system_prompt = "Be helpful.";
    return c;
}

// The result is an enabled AI-transform action with an optional prompt template. Connection ids
// and capability requirements stay at their defaults.
inline domain::ActionDefinition ai_action(std::string id, std::optional<std::string> prompt_template = std::nullopt) {
    domain::ActionDefinition a;
    a.id = std::move(id);
    a.enabled = true;
    a.mode = domain::ActionMode::AiTransform;
    a.prompt_template = std::move(prompt_template);
    return a;
}

// A PNG of the given size, one colour.
inline std::string png_of(std::uint32_t width, std::uint32_t height) {
    // The buffer holds four bytes per pixel, all 0x7f, so a 3x2 image has 24 bytes before it is
    // encoded as PNG.
    clipboard::ClipboardImage image{width, height, std::string(std::size_t(width) * height * 4, '\x7f')};
    return *clipboard::encode_png(image);
}

// The pipeline's handles over the in-memory clipboard and secret store, the
// real provider registry and a loopback OpenAI-compatible server.
class PipelineFixture : public ProviderTest {
protected:
    void SetUp() override {
        // The lambda calls chat at request time, so reassigning chat later in a test changes the
        // replies without registering the route again.
        server.post("/v1/chat/completions",
                    [this](const RecordedRequest& request, httplib::Response& res) { chat(request, res); });
        server.start();
        // The schema's defaults come first; the connection list and LLM default are then replaced
        // with the fake server's connection.
        settings->document = settings::SettingsSchema::make_default();
        // The default text connection: an OpenAI-compatible service on the fake server.
        settings->document.connections = {connection("c-llm", "openai", {Capability::Llm}, server.url() + "/v1")};
        settings->document.routing_defaults.default_llm_connection_id = "c-llm";
        // The key is stored under the connection id and the field name "api_key", which
        // preparation looks up.
        secrets->put("c-llm", "api_key", "sk-llm-key");
    }

    application::Pipeline pipeline() {
        return application::Pipeline(settings, secret_guard, clipboard_guard, registry_guard);
    }

    // The prepared provider request; fails the test on an error.
    application::ProviderRequest prepared(const domain::ActionDefinition& action,
                                          const std::optional<std::string>& extra = std::nullopt) {
        // prepare yields either a ProviderRequest or a direct answer. This helper accepts only the
        // former; on any other outcome it records a non-fatal failure and returns an empty
        // request, so the caller's own checks run next.
        auto result = pipeline().prepare(action, extra);
        if (!result) {
            ADD_FAILURE() << "prepare failed: " << result.error().message;
            return {};
        }
        auto* request = std::get_if<application::ProviderRequest>(&*result);
        if (!request) {
            ADD_FAILURE() << "a direct answer where a provider request was expected";
            return {};
        }
        return std::move(*request);
    }

    std::string last_user_content() const {
        auto requests = server.requests();
        if (requests.empty()) return {};
        auto messages = body_json(requests.back())["messages"];
        auto content = messages.back()["content"];
        // Plain text content is a string. Otherwise the content is an array, and the text is read
        // from its first element.
        return content.is_string() ? content.get<std::string>() : content[0]["text"].get<std::string>();
    }

    TempDir home;
    FakeHttpServer server;
    // This object is shared with every Pipeline built by pipeline(), so tests edit
    // settings->document directly.
    std::shared_ptr<settings::SharedSettings> settings = std::make_shared<settings::SharedSettings>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<MemoryClipboard> board = std::make_shared<MemoryClipboard>();
    std::shared_ptr<KeystrokeRecorder> keys = std::make_shared<KeystrokeRecorder>();
    // The system clipboard wraps the in-memory board and a keystroke recorder. The pipeline
    // therefore reads through the real clipboard code, while tests set contents through board.
    std::shared_ptr<clipboard::SystemClipboard> clipboard =
        std::make_shared<clipboard::SystemClipboard>(clipboard::Devices{board, keys});
    std::shared_ptr<application::ProviderRegistry> registry = std::make_shared<application::ProviderRegistry>(
        application::ProviderRegistry::with_builtins(home.path() / "model_catalog.json"));
    // Each guard is created with its own mutex; HoldsNoLockWhileTheProviderIsCalled try_locks
    // these mutexes.
    application::GuardedSecretStore secret_guard = application::GuardedSecretStore::with_own_lock(secrets);
    application::Guarded<domain::ClipboardPort> clipboard_guard =
        application::Guarded<domain::ClipboardPort>::with_own_lock(clipboard);
    application::Guarded<domain::ProviderRegistryPort> registry_guard =
        application::Guarded<domain::ProviderRegistryPort>::with_own_lock(registry);
    // The default reply is two streamed events, "The " and "answer", followed by [DONE].
    std::function<void(const RecordedRequest&, httplib::Response&)> chat = [](const auto&, auto& res) {
        res.set_content(openai_event("The ") + openai_event("answer") + "data: [DONE]\n\n", "text/event-stream");
    };
};

}  // namespace korvala::testing
