/*
 * Starts a local HTTP server that serves a models list, points the app's model catalog at it, and
 * runs the catalog commands through the dispatcher as the shell would. Each test builds a Fixture,
 * sets the server's reply, invokes refresh_model_catalog, and then checks three things: the reply,
 * the curated LLM models in the provider registry, and the get_model_catalog summary. A failed
 * fetch must leave the registry and the summary as they were, and a good one must update only the
 * providers the registry knows.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/model_catalog_commands.hpp"
#include "doubles/app_state_fixture.hpp"
#include "doubles/httplib_tls.hpp"

namespace korvala {
namespace {

using namespace std::chrono_literals;

// Serves GET /models with a status and body that a test may change at any time; the handler runs
// on the server's own thread, so both sit behind mutex_.
class ModelListServer {
public:
    ModelListServer() {
        server_.Get("/models", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.status = status_;
            res.set_content(body_, "application/json");
        });
        // Binding to any port on loopback lets the OS pick a free one, and url() reads it back.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen runs on its own thread; the wait that follows keeps the constructor from
        // returning before the server is running, so the first refresh cannot race the start.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // stop must come before join, or join would wait on a listening loop that never ends.
    ~ModelListServer() {
        server_.stop();
        thread_.join();
    }
    void reply(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/models"; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int status_ = 200;
    std::string body_ = "{}";
};

// Builds a list in the shape the catalog reads: 14 named ids plus 12 generated llama ids, 26 in
// all, each with text input and output modalities, under a top-level data array.
std::string list_body() {
    std::vector<std::string> ids{"openai/gpt-5",          "openai/gpt-5-mini",        "openai/gpt-4.1",
                                 "openai/gpt-4o-mini",    "anthropic/claude-sonnet-4.5", "anthropic/claude-opus-4.1",
                                 "anthropic/claude-haiku-4.5", "google/gemini-2.5-pro", "google/gemini-2.5-flash",
                                 "google/gemini-2.0-flash", "mistralai/mistral-large", "mistralai/codestral",
                                 "deepseek/deepseek-chat", "deepseek/deepseek-r1"};
    // These twelve ids share one vendor prefix, so with the named ids the list spans six prefixes.
    for (int i = 0; i < 12; ++i) ids.push_back("meta-llama/llama-" + std::to_string(i));
    nlohmann::json data = nlohmann::json::array();
    for (const auto& id : ids)
        data.push_back({{"id", id},
                        {"architecture", {{"input_modalities", {"text"}}, {"output_modalities", {"text"}}}}});
    return nlohmann::json{{"data", data}}.dump();
}

// Members are built in declared order: the proxy overrides and the server exist before the app
// state is made with the server's url, and the dispatcher is destroyed first, before the states it
// uses.
struct Fixture {
    // Loopback is excluded from proxying under both spellings of the variable, so the fetch goes
    // to the local server directly.
    testing::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
    testing::ScopedEnv no_proxy_upper{"NO_PROXY", "127.0.0.1"};
    ModelListServer list;
    std::unique_ptr<testing::AppStateFixture> app;
    shell::StateRegistry states;
    shell::Dispatcher dispatcher{4};

    // The app state is created after the server so its catalog url can carry the bound port;
    // manage puts its state into the registry the commands read from.
    Fixture() {
        testing::AppStateOptions options;
        options.model_catalog.url = list.url();
        app = std::make_unique<testing::AppStateFixture>(options);
        app->manage(states);
        commands::register_model_catalog_commands(dispatcher, states);
    }

    // Runs a command and blocks until its callback fires; capturing the promise by reference holds
    // because get() does not return before set_value. A failed reply still comes back parsed, so a
    // test can read its message.
    nlohmann::json call(const std::string& name) {
        std::promise<std::pair<bool, std::string>> done;
        dispatcher.invoke(name, "{}", [&](bool ok, const std::string& json) { done.set_value({ok, json}); });
        auto [ok, text] = done.get_future().get();
        EXPECT_TRUE(ok) << text;
        return nlohmann::json::parse(text);
    }

    // Reads a provider's curated llm list under the registry lock; an unknown provider, or one
    // without an llm entry, gives an empty list.
    std::vector<std::string> llm_models(const std::string& provider) {
        std::lock_guard lock(app->state->provider_registry->mutex);
        auto* d = app->state->provider_registry->value.descriptor(provider);
        if (!d || !d->curated_models.count("llm")) return {};
        return d->curated_models.at("llm");
    }
};

TEST(ModelCatalogCommands, FailedRefreshIsAnErrorReplyAndChangesNothing) {
    Fixture f;
    auto before = f.llm_models("openai");
    // A 503 with a non-JSON body makes the fetch fail.
    f.list.reply(503, "busy");
    auto reply = f.call("refresh_model_catalog");
    EXPECT_EQ(reply["status"], "error");
    EXPECT_FALSE(reply["message"].get<std::string>().empty());
    EXPECT_EQ(reply["total_models"], 0);
    EXPECT_EQ(reply["providers_updated"], 0);
    // The curated list read before the refresh must be unchanged.
    EXPECT_EQ(f.llm_models("openai"), before);
    // With no successful fetch the summary reports source and version none, no time and no
    // providers, compared as exact compact text.
    EXPECT_EQ(f.call("get_model_catalog").dump(),
              R"({"catalog_version":"none","fetched_at":null,"providers":{},"source":"none"})");
}

TEST(ModelCatalogCommands, RefreshUpdatesRegisteredProvidersOnly) {
    Fixture f;
    f.list.reply(200, list_body());
    auto reply = f.call("refresh_model_catalog");
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    EXPECT_EQ(reply["message"], "Model catalog updated");
    EXPECT_GT(reply["total_models"].get<int>(), 0);
    EXPECT_EQ(reply["providers_updated"], 4);  // deepseek is not a registered provider
    auto openai = f.llm_models("openai");
    ASSERT_FALSE(openai.empty());
    // Ids are stored without their vendor prefix: openai/gpt-5 appears as gpt-5.
    EXPECT_NE(std::find(openai.begin(), openai.end(), "gpt-5"), openai.end());
    auto summary = f.call("get_model_catalog");
    EXPECT_TRUE(summary.contains("providers"));
    EXPECT_NE(summary["source"], "none");
    // The summary must report the same model count the refresh reply gave.
    EXPECT_EQ(summary["total_models"], reply["total_models"]);
}

}  // namespace
}  // namespace korvala
