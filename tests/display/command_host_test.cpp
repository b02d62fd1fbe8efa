// The commands end to end: the built test host runs the real backend with a
// temporary HOME and the real keyring, and these tests talk to it over HTTP
// on 127.0.0.1 the way the pages do, then look at the files, the keyring and
// the doubles it exposes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/ids.hpp"
#include "doubles/fake_http_server.hpp"
#include "infrastructure/secrets/keychain_secret_store.hpp"
#include "platform/secret_service/secret_service_keyring.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace korvala::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

bool have_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

// The built korvala-test-host, started with its own HOME and stopped with the object.
class HostProcess {
public:
    HostProcess(const fs::path& home, const fs::path& log, const std::vector<std::string>& extra,
                std::chrono::seconds start_limit = 15s) {
        std::vector<std::string> args{KORVALA_TEST_HOST_PATH, "--port", "0", "--home", home.string(),
                                      "--secret-store", "keyring"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        // Loopback requests of the backend must not go through a proxy of the machine.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("no_proxy=", 0) == 0 || entry.rfind("NO_PROXY=", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("no_proxy=127.0.0.1");
        env.push_back("NO_PROXY=127.0.0.1");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Ends with the test even when the test dies without cleaning up.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            ::dup2(fds[1], STDOUT_FILENO);
            if (log_fd >= 0) ::dup2(log_fd, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (log_fd >= 0) ::close(log_fd);
        out_ = fds[0];
        if (pid_ < 0) throw std::runtime_error(std::string("cannot start the test host: ") + std::strerror(errno));

        // One line when it is ready: "listening on 127.0.0.1:PORT".
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + start_limit;
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            auto n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string prefix = "listening on 127.0.0.1:";
        if (line.rfind(prefix, 0) != 0) {
            stop();
            throw std::runtime_error("the test host did not start: " + line);
        }
        port_ = std::stoi(line.substr(prefix.size()));
    }

    ~HostProcess() { stop(); }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        pid_ = -1;
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

struct Reply {
    bool ok = false;
    json value;         // the success value
    std::string error;  // the error text
};

std::ostream& operator<<(std::ostream& out, const Reply& r) {
    return out << (r.ok ? "ok " + r.value.dump() : "error " + r.error);
}

// A loopback model list in the shape of the public one.
std::string model_list_body() {
    std::vector<std::string> ids{"openai/gpt-5",
                                 "openai/gpt-5-mini",
                                 "openai/gpt-4.1",
                                 "openai/gpt-4o-mini",
                                 "anthropic/claude-sonnet-4.5",
                                 "anthropic/claude-opus-4.1",
                                 "anthropic/claude-haiku-4.5",
                                 "google/gemini-2.5-pro",
                                 "google/gemini-2.5-flash",
                                 "google/gemini-2.0-flash",
                                 "mistralai/mistral-large",
                                 "mistralai/codestral",
                                 "deepseek/deepseek-chat",
                                 "deepseek/deepseek-r1"};
    for (int i = 0; i < 12; ++i) ids.push_back("meta-llama/llama-" + std::to_string(i));
    json data = json::array();
    for (const auto& id : ids)
        data.push_back({{"id", id}, {"architecture", {{"input_modalities", {"text"}}, {"output_modalities", {"text"}}}}});
    return json{{"data", data}}.dump();
}

std::string openai_event(const std::string& text) {
    json chunk{{"id", "c1"}, {"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}};
    return "data: " + chunk.dump() + "\n\n";
}

class CommandHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_session_bus()) GTEST_SKIP() << "needs a D-Bus session with an unlocked keyring";
        provider.post("/v1/chat/completions", [this](const RecordedRequest& request, httplib::Response& res) {
            std::lock_guard lock(mutex);
            chat(request, res);
        });
        provider.get("/api/v1/models", [this](const RecordedRequest&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.status = list_status;
            res.set_content(list_body, "application/json");
        });
        provider.start();
        host = std::make_unique<HostProcess>(home(), dir.path() / "host.log",
                                             std::vector<std::string>{"--model-list-url",
                                                                      provider.url() + "/api/v1/models"});
        client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
        // The largest arguments take tens of seconds on a busy machine.
        client->set_read_timeout(90, 0);
        client->set_write_timeout(90, 0);
    }

    void TearDown() override {
        client.reset();
        host.reset();
        for (const auto& id : keyring_ids) keyring.remove(id);
    }

    fs::path home() const { return dir.path() / "home"; }
    fs::path data(const std::string& name) const { return home() / ".korvala" / name; }
    std::string file(const std::string& name) const { return read_file(data(name)); }
    json file_json(const std::string& name) const {
        auto text = file(name);
        return text.empty() ? json() : json::parse(text);
    }
    std::string host_log() const { return read_file(dir.path() / "host.log"); }

    Reply invoke_raw(const std::string& command, const std::string& body) {
        auto res = client->Post(("/invoke/" + command).c_str(), body, "application/json");
        if (!res) {
            ADD_FAILURE() << command << ": no answer from the test host";
            return {};
        }
        EXPECT_EQ(res->status, 200) << command;
        auto parsed = json::parse(res->body);
        Reply reply;
        reply.ok = parsed.at("ok").get<bool>();
        if (reply.ok) reply.value = parsed.at("value");
        else reply.error = parsed.at("error").get<std::string>();
        return reply;
    }
    Reply invoke(const std::string& command, const json& args = json::object()) {
        return invoke_raw(command, args.dump());
    }
    json ok(const std::string& command, const json& args = json::object()) {
        auto reply = invoke(command, args);
        EXPECT_TRUE(reply.ok) << command << " " << args.dump() << ": " << reply;
        return reply.value;
    }
    std::string error(const std::string& command, const json& args) {
        auto reply = invoke(command, args);
        EXPECT_FALSE(reply.ok) << command << " " << args.dump() << " succeeded: " << reply;
        return reply.error;
    }
    json get(const std::string& path) {
        auto res = client->Get(path.c_str());
        if (!res) {
            ADD_FAILURE() << path << ": no answer from the test host";
            return {};
        }
        return json::parse(res->body);
    }
    void set_clipboard(const std::string& text) {
        client->Put("/test/clipboard", json{{"text", text}}.dump(), "application/json");
    }

    void set_list_status(int status) {
        std::lock_guard lock(mutex);
        list_status = status;
    }

    // A connection id of this run; its keyring items are removed afterwards.
    std::string fresh_id(const std::string& stem) {
        keyring_ids.push_back("e2e-" + stem + "-" + domain::new_id());
        return keyring_ids.back();
    }
    std::optional<std::string> stored_secret(const std::string& id, const std::string& provider = "openai") {
        return keyring.get(id, "api_key", provider, Unmarked::Skip);
    }

    static json connection(const std::string& id, std::vector<std::string> caps, const std::string& endpoint = "") {
        json c{{"connection_id", id},
               {"display_name", "Name of " + id},
               {"provider_id", "openai"},
               {"capabilities", caps},
               {"model_id", "model-" + id}};
        if (!endpoint.empty()) c["endpoint_url"] = endpoint;
        return c;
    }
    static json user_action(const std::string& id, const std::string& name) {
        json a{{"kind", "user"},           {"mode", "ai_transform"},
               {"display_key", ""},        {"description_key", ""},
               {"custom_name", name},      {"enabled", true},
               {"prompt_template", "Shout: {clipboard}"}};
        if (!id.empty()) a["id"] = id;
        return a;
    }
    // The settings replies carry the curated speech languages; the file never does.
    json settings_reply(const std::string& command, const json& args = json::object()) {
        auto value = ok(command, args);
        EXPECT_TRUE(value.contains("curated_stt_languages")) << command;
        value.erase("curated_stt_languages");
        return value;
    }

    static std::vector<std::string> ids_of(const json& list, const char* key) {
        std::vector<std::string> ids;
        for (const auto& item : list) ids.push_back(item.at(key).get<std::string>());
        return ids;
    }

    TempDir dir;
    FakeHttpServer provider;
    std::mutex mutex;
    std::function<void(const RecordedRequest&, httplib::Response&)> chat = [](const auto&, auto& res) {
        res.set_content(openai_event("The ") + openai_event("answer") + "data: [DONE]\n\n", "text/event-stream");
    };
    int list_status = 200;
    std::string list_body = model_list_body();
    std::unique_ptr<HostProcess> host;
    std::unique_ptr<httplib::Client> client;
    secrets::KeychainSecretStore keyring{platform::secret_service::make_secret_service_keyring()};
    std::vector<std::string> keyring_ids;
};

TEST_F(CommandHost, SettingsPatchesReachTheFileAndProtectedKeysAreRefused) {
    auto defaults = ok("get_settings_defaults");
    auto defaults_qp = defaults["quick_prompts"];
    ASSERT_EQ(defaults_qp.size(), 25u);

    struct Change {
        std::string name;
        json patch;
        std::function<void(const json& saved)> check;
    };
    const std::vector<Change> changes{
        {"one member of a section", {{"app", {{"theme", "dark"}}}},
         [&](const json& s) {
             EXPECT_EQ(s["app"]["theme"], "dark");
             json other = defaults["app"];
             other["theme"] = "dark";
             EXPECT_EQ(s["app"], other);
         }},
        {"a nested object is replaced whole", {{"actions", {{"main_trigger", {{"chord", "Ctrl+Shift+K"}}}}}},
         [](const json& s) {
             EXPECT_EQ(s["actions"]["main_trigger"],
                       json({{"chord", "Ctrl+Shift+K"}, {"double_tap", false}, {"second_v_timeout_ms", 500}}));
             EXPECT_EQ(s["actions"]["auto_paste"], true);
         }},
        {"history size", {{"history", {{"max_entries", 3}}}},
         [](const json& s) { EXPECT_EQ(s["history"], json({{"enabled", true}, {"max_entries", 3}})); }},
        {"a left-out default quick prompt is remembered as deleted",
         {{"quick_prompts", json::array({defaults_qp[0]})}},
         [&](const json& s) {
             EXPECT_EQ(s["quick_prompts"], json::array({defaults_qp[0]}));
             EXPECT_EQ(s["deleted_default_qp_ids"].size(), 24u);
         }},
        {"an unknown key changes nothing but is still saved", {{"no_such_key", 1}, {"privacy", {{"x", 1}}}},
         [](const json& s) {
             EXPECT_FALSE(s.contains("no_such_key"));
             EXPECT_EQ(s["privacy"], json::object());
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        auto reply = settings_reply("patch_settings", {{"patch", c.patch}});
        auto saved = file_json("settings.json");
        ASSERT_TRUE(saved.is_object()) << "settings.json not written";
        EXPECT_FALSE(saved.contains("curated_stt_languages"));
        EXPECT_EQ(reply, saved);  // the reply is what the file holds
        c.check(saved);
        EXPECT_EQ(settings_reply("get_settings"), saved);
    }
    // Changes accumulate: the first patch is still there.
    EXPECT_EQ(file_json("settings.json")["app"]["theme"], "dark");

    struct Refusal {
        json patch;
        std::string error;
    };
    const std::vector<Refusal> refusals{
        {{{"connections", json::array()}}, "Cannot patch fields via settings: connections. Use dedicated endpoints."},
        {{{"schema_version", 2}, {"connections", json::array()}, {"app", {{"theme", "light"}}}},
         "Cannot patch fields via settings: connections, schema_version. Use dedicated endpoints."},
        {{{"curated_stt_languages", json::array()}},
         "Cannot patch fields via settings: curated_stt_languages. Use dedicated endpoints."},
        {{{"history", {{"max_entries", "x"}}}}, "Validation failed: invalid type: string \"x\", expected u32"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.patch.dump());
        auto before = file("settings.json");
        EXPECT_EQ(error("patch_settings", {{"patch", r.patch}}), r.error);
        EXPECT_EQ(file("settings.json"), before);
        EXPECT_EQ(settings_reply("get_settings"), json::parse(before));
    }

    EXPECT_EQ(ok("restore_default_quick_prompts"), json({{"status", "restored 25 quick prompts"}}));
    auto restored = file_json("settings.json");
    EXPECT_EQ(restored["quick_prompts"], defaults_qp);
    EXPECT_EQ(restored["deleted_default_qp_ids"], json::array());
}

TEST_F(CommandHost, ActionChangesAreSavedToTheActionsFile) {
    auto shipped = ids_of(ok("get_actions"), "id");
    ASSERT_EQ(shipped.size(), 8u);
    auto actions_on_disk = [&] { return file_json("actions.json")["actions"]; };
    EXPECT_EQ(actions_on_disk(), ok("get_actions"));

    // Create: appended with its defaults filled in; without an id it gets a fresh one.
    auto created = ok("create_action", {{"action", user_action("e2e_mine", "Mine")}});
    EXPECT_EQ(created["hotkey_execution_mode"], "paste");
    EXPECT_EQ(actions_on_disk().back(), created);
    auto fresh = ok("create_action", {{"action", user_action("", "Fresh")}});
    EXPECT_EQ(fresh["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(actions_on_disk().back(), fresh);

    // Update: by id; a mismatched id is refused and an unknown one changes nothing.
    auto renamed = created;
    renamed["custom_name"] = "Renamed";
    EXPECT_EQ(ok("update_action", {{"actionId", "e2e_mine"}, {"action", renamed}}), renamed);
    EXPECT_EQ(actions_on_disk()[shipped.size()]["custom_name"], "Renamed");
    auto before = file_json("actions.json");
    EXPECT_EQ(error("update_action", {{"actionId", "other"}, {"action", renamed}}), "ID mismatch");
    auto ghost = user_action("e2e_ghost", "Ghost");
    EXPECT_EQ(ok("update_action", {{"actionId", "e2e_ghost"}, {"action", ghost}})["id"], "e2e_ghost");
    EXPECT_EQ(file_json("actions.json"), before);

    // Delete: a shipped action is remembered once; unknown ids are not an error.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ok("delete_action", {{"actionId", "default_rewrite"}}), json({{"status", "deleted"}}));
    EXPECT_EQ(ok("delete_action", {{"actionId", fresh["id"]}}), json({{"status", "deleted"}}));
    EXPECT_EQ(ok("delete_action", {{"actionId", "e2e_nobody"}}), json({{"status", "deleted"}}));
    auto after_delete = file_json("actions.json");
    EXPECT_EQ(after_delete["deleted_default_ids"], json::array({"default_rewrite"}));
    auto left = ids_of(after_delete["actions"], "id");
    EXPECT_EQ(std::count(left.begin(), left.end(), "default_rewrite"), 0);
    EXPECT_EQ(left.size(), shipped.size());  // 8 shipped - default_rewrite + e2e_mine

    // Reorder: exactly the order asked for; repeats and unknown ids are skipped.
    std::vector<std::string> reversed(left.rbegin(), left.rend());
    json order = json::array({"e2e_nobody"});
    for (const auto& id : reversed) order.push_back(id);
    order.push_back(reversed.front());
    EXPECT_EQ(ok("reorder_actions", {{"order", order}}), json({{"status", "reordered"}}));
    EXPECT_EQ(ids_of(actions_on_disk(), "id"), reversed);

    // Restore: the shipped actions come back and nothing is remembered as deleted.
    EXPECT_EQ(ok("restore_default_actions"), json({{"status", "restored 8 actions"}}));
    auto restored = file_json("actions.json");
    EXPECT_EQ(restored["deleted_default_ids"], json::array());
    auto ids = ids_of(restored["actions"], "id");
    for (const auto& id : shipped) EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "e2e_mine"), 1);
    EXPECT_EQ(restored["actions"], ok("get_actions"));
}

TEST_F(CommandHost, ConnectionSecretsLiveInTheKeyringOnlyAndLeaveWithTheirConnections) {
    const auto parent = fresh_id("parent");
    const auto other = fresh_id("other");
    const std::string parent_secret = "sk-e2e-parent-" + domain::new_id();
    const std::string child_secret = "sk-e2e-child-" + domain::new_id();

    auto created = ok("create_connection", {{"connection", connection(parent, {"llm"})}});
    EXPECT_EQ(created["default_for"], json::array({"llm"}));
    auto settings = file_json("settings.json");
    ASSERT_EQ(settings["connections"].size(), 1u);
    EXPECT_EQ(settings["connections"][0], created);
    EXPECT_EQ(settings["routing_defaults"]["default_llm_connection_id"], parent);
    // The first text connection switches the text actions on, in actions.json too.
    for (const auto& a : file_json("actions.json")["actions"]) {
        if (a["id"] == "default_rewrite") {
            EXPECT_EQ(a["enabled"], true);
        }
    }

    auto child = ok("create_child_connection", {{"parentId", parent}, {"request", {{"preset_id", "transcribe"}}}});
    const auto child_id = child["connection_id"].get<std::string>();
    keyring_ids.push_back(child_id);
    EXPECT_EQ(child["parent_id"], parent);
    ok("create_connection", {{"connection", connection(other, {"llm"})}});
    EXPECT_EQ(ids_of(file_json("settings.json")["connections"], "connection_id"),
              (std::vector<std::string>{parent, child_id, other}));

    // Secrets go to the keyring, nowhere else; a child without one uses its parent's.
    EXPECT_EQ(ok("save_connection_secret", {{"connectionId", parent}, {"payload", {{"secret", parent_secret}}}}),
              json({{"status", "saved"}}));
    EXPECT_EQ(stored_secret(parent), parent_secret);
    EXPECT_EQ(stored_secret(child_id), std::nullopt);
    auto listed = ok("get_connections");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["has_secret"], true);
    EXPECT_EQ(listed[1]["has_secret"], true);
    EXPECT_EQ(listed[2]["has_secret"], false);
    ok("save_connection_secret", {{"connectionId", child_id}, {"payload", {{"secret", child_secret}}}});
    EXPECT_EQ(stored_secret(child_id), child_secret);

    struct Refused {
        json args;
        std::string error;
    };
    const std::vector<Refused> refused{
        {{{"connectionId", other}, {"payload", {{"secret", ""}}}}, "Secret value required"},
        {{{"connectionId", "e2e-nobody"}, {"payload", {{"secret", "sk-x"}}}}, "Connection not found"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(error("save_connection_secret", r.args), r.error);
    }
    EXPECT_EQ(stored_secret(other), std::nullopt);
    EXPECT_EQ(stored_secret("e2e-nobody"), std::nullopt);

    // A record carrying another existing connection's id must not overwrite it.
    auto before = file("settings.json");
    EXPECT_EQ(error("update_connection", {{"connectionId", other}, {"connection", connection(parent, {"llm"})}}),
              "Connection ID already exists");
    EXPECT_EQ(file("settings.json"), before);

    for (const auto& name : {"settings.json", "actions.json"}) {
        EXPECT_EQ(file(name).find(parent_secret), std::string::npos) << name;
        EXPECT_EQ(file(name).find(child_secret), std::string::npos) << name;
    }

    // Deleting the parent takes its child and both keyring items with it.
    EXPECT_EQ(ok("delete_connection", {{"connectionId", parent}}), json({{"status", "deleted"}}));
    settings = file_json("settings.json");
    EXPECT_EQ(ids_of(settings["connections"], "connection_id"), std::vector<std::string>{other});
    EXPECT_EQ(settings["routing_defaults"]["default_llm_connection_id"], other);
    EXPECT_EQ(stored_secret(parent), std::nullopt);
    EXPECT_EQ(stored_secret(child_id), std::nullopt);
    EXPECT_EQ(error("delete_connection", {{"connectionId", parent}}), "Connection not found");

    auto log = host_log();
    EXPECT_EQ(log.find(parent_secret), std::string::npos);
    EXPECT_EQ(log.find(child_secret), std::string::npos);
}

// The form switches a connection's provider with update_connection and the
// same id; a key saved for one provider must never reach another, and
// switching back finds the first key again.
TEST_F(CommandHost, KeyGoesOnlyToTheProviderItWasSavedFor) {
    const auto id = fresh_id("switch");
    const std::string openai_key = "sk-e2e-openai-" + domain::new_id();
    const std::string google_key = "g-e2e-" + domain::new_id();
    auto as = [&](const std::string& conn_id, const std::string& vendor) {
        auto c = connection(conn_id, {"llm"}, provider.url() + "/v1");
        c["provider_id"] = vendor;
        return c;
    };
    auto has_secret = [&](const std::string& conn_id) {
        for (const auto& c : ok("get_connections"))
            if (c["connection_id"] == conn_id) return c["has_secret"].get<bool>();
        ADD_FAILURE() << "no connection " << conn_id;
        return false;
    };
    auto run_on = [&](const std::string& conn_id) {
        auto action = user_action("e2e_switch-1", "Switch");
        action["llm_connection_id"] = conn_id;
        if (invoke("get_actions").value.dump().find("e2e_switch-1") == std::string::npos)
            ok("create_action", {{"action", action}});
        else
            ok("update_action", {{"actionId", "e2e_switch-1"}, {"action", action}});
        set_clipboard("clip");
        return invoke("execute_action", {{"actionId", "e2e_switch-1"}, {"request", {{"paste", false}}}});
    };
    auto last_bearer = [&] {
        auto requests = provider.requests();
        return requests.empty() ? std::string() : requests.back().header("Authorization");
    };
    const std::string missing = "API Key missing for this connection.";

    ok("create_connection", {{"connection", as(id, "openai")}});
    ok("save_connection_secret", {{"connectionId", id}, {"payload", {{"secret", openai_key}}}});
    ASSERT_TRUE(run_on(id).ok);
    EXPECT_EQ(last_bearer(), "Bearer " + openai_key);

    // Switched to another vendor: no key until one is saved for it.
    ok("update_connection", {{"connectionId", id}, {"connection", as(id, "google")}});
    EXPECT_FALSE(has_secret(id));
    std::size_t asked = provider.requests().size();
    auto refused = run_on(id);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find(missing), std::string::npos) << refused;
    EXPECT_EQ(provider.requests().size(), asked);

    // A slip in the provider list destroys nothing.
    ok("update_connection", {{"connectionId", id}, {"connection", as(id, "openai")}});
    EXPECT_TRUE(has_secret(id));
    ASSERT_TRUE(run_on(id).ok);
    EXPECT_EQ(last_bearer(), "Bearer " + openai_key);

    // A key for the second vendor is kept beside the first.
    ok("update_connection", {{"connectionId", id}, {"connection", as(id, "google")}});
    ok("save_connection_secret", {{"connectionId", id}, {"payload", {{"secret", google_key}}}});
    EXPECT_TRUE(has_secret(id));
    EXPECT_EQ(stored_secret(id, "google"), google_key);
    EXPECT_EQ(stored_secret(id, "openai"), openai_key);
    ok("update_connection", {{"connectionId", id}, {"connection", as(id, "openai")}});
    ASSERT_TRUE(run_on(id).ok);
    EXPECT_EQ(last_bearer(), "Bearer " + openai_key);

    // A child takes its parent's key only when it was saved for the child's provider.
    const auto parent = fresh_id("parent");
    const std::string parent_key = "sk-e2e-parent-" + domain::new_id();
    const std::string anthropic_key = "sk-ant-e2e-" + domain::new_id();
    ok("create_connection", {{"connection", as(parent, "openai")}});
    ok("save_connection_secret", {{"connectionId", parent}, {"payload", {{"secret", parent_key}}}});
    auto child = ok("create_child_connection", {{"parentId", parent}, {"request", {{"preset_id", "transcribe"}}}});
    const auto child_id = child["connection_id"].get<std::string>();
    keyring_ids.push_back(child_id);
    ok("update_connection", {{"connectionId", parent}, {"connection", as(parent, "anthropic")}});
    ok("save_connection_secret", {{"connectionId", parent}, {"payload", {{"secret", anthropic_key}}}});
    EXPECT_TRUE(has_secret(child_id));  // the parent's key saved for openai is still there
    ASSERT_TRUE(run_on(child_id).ok);
    EXPECT_EQ(last_bearer(), "Bearer " + parent_key);

    // A child on a provider its parent has no key for has none.
    child["provider_id"] = "mistral";
    ok("update_connection", {{"connectionId", child_id}, {"connection", child}});
    EXPECT_FALSE(has_secret(child_id));
    asked = provider.requests().size();
    refused = run_on(child_id);
    EXPECT_NE(refused.error.find(missing), std::string::npos) << refused;
    EXPECT_EQ(provider.requests().size(), asked);

    auto log = host_log();
    for (const auto& key : {openai_key, google_key, parent_key, anthropic_key})
        EXPECT_EQ(log.find(key), std::string::npos);
}

TEST_F(CommandHost, ExecuteActionAsksTheProviderAndLeavesTheAnswerInTheClipboard) {
    const auto id = fresh_id("llm");
    const std::string secret = "sk-e2e-" + domain::new_id();
    ok("create_connection", {{"connection", connection(id, {"llm"}, provider.url() + "/v1")}});
    ok("save_connection_secret", {{"connectionId", id}, {"payload", {{"secret", secret}}}});
    auto action = user_action("e2e_shout-1", "Shout");
    action["llm_connection_id"] = id;
    ok("create_action", {{"action", action}});
    set_clipboard("clip text");

    auto reply = ok("execute_action", {{"actionId", "e2e_shout-1"}, {"request", {{"paste", false}}}});
    EXPECT_EQ(reply, json({{"result", "The answer"}}));
    EXPECT_EQ(get("/test/clipboard")["text"], "The answer");
    auto requests = provider.requests();
    ASSERT_FALSE(requests.empty());
    const auto& sent = requests.back();
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + secret);  // the key came from the keyring
    auto body = json::parse(sent.body);
    EXPECT_EQ(body["model"], "model-" + id);
    EXPECT_NE(body["messages"].back()["content"].dump().find("Shout: clip text"), std::string::npos) << sent.body;

    // Pasting: the paste chord goes out and the run is in the history.
    set_clipboard("second clip");
    EXPECT_EQ(ok("execute_action", {{"actionId", "e2e_shout-1"}, {"request", json::object()}}),
              json({{"result", "The answer"}}));
    auto keys = get("/test/keystrokes");
    EXPECT_NE(std::find(keys.begin(), keys.end(), "paste"), keys.end()) << keys.dump();

    // A provider failure is the command's error and is recorded as such.
    {
        std::lock_guard lock(mutex);
        chat = [](const auto&, auto& res) {
            res.status = 500;
            res.set_content(R"({"error":{"message":"the model is asleep"}})", "application/json");
        };
    }
    auto failed = invoke("execute_action", {{"actionId", "e2e_shout-1"}, {"request", {{"paste", false}}}});
    ASSERT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.empty());
    EXPECT_EQ(get("/test/clipboard")["text"], "second clip");

    auto history = ok("get_history");
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0]["status"], "error");
    const auto preview = history[0]["output_preview"].get<std::string>();
    EXPECT_FALSE(preview.empty());
    EXPECT_EQ(failed.error.rfind(preview, 0), 0u) << preview;  // the preview is the error's beginning
    for (int i : {1, 2}) {
        EXPECT_EQ(history[i]["status"], "success");
        EXPECT_EQ(history[i]["action_id"], "e2e_shout-1");
        EXPECT_EQ(history[i]["output_preview"], "The answer");
    }
    EXPECT_EQ(history[2]["input_preview"], "clip text");

    // Ids are checked before anything runs.
    const std::size_t asked = provider.requests().size();
    EXPECT_EQ(error("execute_action", {{"actionId", "rewrite en"}, {"request", json::object()}}),
              "Invalid action ID format");
    EXPECT_EQ(error("execute_action", {{"actionId", "e2e_nobody"}, {"request", json::object()}}), "Action not found");
    EXPECT_EQ(provider.requests().size(), asked);
    EXPECT_EQ(ok("get_history").size(), 3u);
    EXPECT_EQ(host_log().find(secret), std::string::npos);
}

TEST_F(CommandHost, ModelCatalogRefreshFeedsTheProviderLists) {
    auto llm_of = [&](const std::string& provider_id, const char* capability) {
        for (const auto& p : ok("get_providers"))
            if (p["provider_id"] == provider_id) return p["curated_models"].value(capability, json::array());
        return json();
    };
    const auto openai_llm_before = llm_of("openai", "llm");
    const auto openai_stt_before = llm_of("openai", "stt");
    const json none = {{"catalog_version", "none"}, {"fetched_at", nullptr}, {"providers", json::object()},
                       {"source", "none"}};

    // A failed download is a normal reply and changes nothing.
    set_list_status(503);
    auto failed = ok("refresh_model_catalog");
    EXPECT_EQ(failed["status"], "error");
    EXPECT_FALSE(failed["message"].get<std::string>().empty());
    EXPECT_EQ(failed["total_models"], 0);
    EXPECT_EQ(failed["providers_updated"], 0);
    EXPECT_FALSE(fs::exists(data("model_catalog.json")));
    EXPECT_EQ(llm_of("openai", "llm"), openai_llm_before);
    EXPECT_EQ(ok("get_model_catalog"), none);

    set_list_status(200);
    auto refreshed = ok("refresh_model_catalog");
    ASSERT_EQ(refreshed["status"], "ok") << refreshed.dump();
    EXPECT_EQ(refreshed["message"], "Model catalog updated");
    EXPECT_EQ(refreshed["providers_updated"], 4);  // deepseek is not a provider of ours
    EXPECT_GT(refreshed["total_models"].get<int>(), 0);
    EXPECT_EQ(refreshed.size(), 4u);

    auto saved = file_json("model_catalog.json");
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(ok("get_model_catalog"), saved);
    EXPECT_EQ(saved["total_models"], refreshed["total_models"]);

    // The registry's text lists are the catalogue's, in its order; other lists stay.
    for (const std::string provider_id : {"openai", "anthropic", "google", "mistral"}) {
        SCOPED_TRACE(provider_id);
        json expected = json::array();
        for (const auto& entry : saved["providers"][provider_id]["llm"])
            expected.push_back(entry.is_object() ? entry.at("model_id") : entry);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(llm_of(provider_id, "llm"), expected);
    }
    EXPECT_NE(llm_of("openai", "llm"), openai_llm_before);
    EXPECT_EQ(llm_of("openai", "stt"), openai_stt_before);
}

// The CPU time the host process has used.
std::chrono::duration<double> cpu_time_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(") ") + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stoll(field);  // utime, stime
    return std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// A hostile list of 560,000 models (about 40 MB): the refresh keeps the first
// ten thousand, within a bound of CPU time (on a busy machine the download
// alone may outlast the program's 30 s, given here ten minutes).
TEST_F(CommandHost, HugeModelListRefreshKeepsTheFirstTenThousandModels) {
    client.reset();
    host.reset();
    host = std::make_unique<HostProcess>(
        home(), dir.path() / "host.log",
        std::vector<std::string>{"--model-list-url", provider.url() + "/api/v1/models", "--model-list-timeout-ms",
                                 "600000"},
        90s);
    client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
    client->set_read_timeout(900, 0);
    const char* vendors[] = {"openai", "anthropic", "google", "mistralai", "deepseek"};
    std::string huge = R"({"data":[)";
    for (int i = 0; i < 560'000; ++i) {
        if (i) huge += ',';
        huge += R"({"id":")" + std::string(vendors[i % 5]) + "/m-" + std::to_string(i) +
                R"(","architecture":{"output_modalities":["text"]}})";
    }
    huge += "]}";
    {
        std::lock_guard lock(mutex);
        list_body = std::move(huge);
    }
    const auto cpu_before = cpu_time_of(host->pid());
    auto refreshed = ok("refresh_model_catalog");
    EXPECT_LT(cpu_time_of(host->pid()) - cpu_before, 20s) << "refresh";
    ASSERT_EQ(refreshed["status"], "ok") << refreshed.dump();
    EXPECT_EQ(refreshed["total_models"], 10'000);
    auto saved = file_json("model_catalog.json");
    EXPECT_EQ(saved["total_models"], 10'000);
    std::size_t entries = 0;
    for (const auto& [id, provider] : saved["providers"].items()) entries += provider["llm"].size();
    EXPECT_EQ(entries, 10'000u);
    EXPECT_NE(host_log().find("Model list holds more than 10000 models, 550000 dropped"), std::string::npos);
}

// A catalogue of 560,000 models saved before there was a cap, as large as the
// file may be: the start reads it once, within a bound, and keeps the first
// ten thousand models.
TEST_F(CommandHost, StartWithAHugeSavedCatalogueStaysQuick) {
    std::string old = R"({"providers": {"openai": {"llm": [)";
    for (int i = 0; i < 560'000; ++i)
        old += std::string(i ? ",\n" : "\n") + R"(  {"caps": ["llm"], "model_id": "m-)" + std::to_string(i) + R"("})";
    old += R"(]}, "anthropic": {"llm": ["late"]}}, "total_models": 560001})";
    ASSERT_LT(old.size(), 64u * 1024 * 1024);
    write_file(data("model_catalog.json"), old);
    client.reset();
    host.reset();
    auto started = std::chrono::steady_clock::now();
    host = std::make_unique<HostProcess>(home(), dir.path() / "host.log",
                                         std::vector<std::string>{"--model-list-url", provider.url() + "/api/v1/models"},
                                         90s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "start";
    client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
    client->set_read_timeout(90, 0);

    started = std::chrono::steady_clock::now();
    auto providers = ok("get_providers");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "get_providers";
    for (const auto& p : providers) {
        if (p["provider_id"] == "openai") {
            const auto& llm = p["curated_models"]["llm"];
            ASSERT_EQ(llm.size(), 10'000u);
            EXPECT_EQ(llm.front(), "m-0");
            EXPECT_EQ(llm.back(), "m-9999");
        }
        if (p["provider_id"] == "anthropic") {
            EXPECT_NE(p["curated_models"]["llm"], json::array({"late"}));
        }
    }
    // Read once for all providers.
    const std::string log = host_log();
    const std::string cut = "Model catalog holds 560001 models, only the first 10000 are used";
    const auto at = log.find(cut);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(log.find(cut, at + 1), std::string::npos);
}

TEST_F(CommandHost, BadInputIsRefusedWithItsTextAndChangesNothing) {
    const auto id = fresh_id("kept");
    ok("create_connection", {{"connection", connection(id, {"llm"})}});
    set_clipboard("untouched");

    auto invalid = [](const std::string& key, const std::string& command, const std::string& detail) {
        return "invalid args `" + key + "` for command `" + command + "`: " + detail;
    };
    auto missing = [&](const std::string& key, const std::string& command) {
        return invalid(key, command, "command " + command + " missing required key " + key);
    };
    const std::string too_large(69'905'068, 'A');  // 3 * n = 209,715,204: just over 50 MiB

    struct Case {
        std::string command;
        std::string body;  // as sent, so that repeated keys survive
        std::string error;
    };
    const std::vector<Case> cases{
        {"no_such_command", "{}", "Command no_such_command not found"},
        {"patch_settings", "{}", missing("patch", "patch_settings")},
        {"patch_settings", R"({"patch":[]})", invalid("patch", "patch_settings", "invalid type: sequence, expected a map")},
        {"create_connection", R"({"connection":"c"})",
         invalid("connection", "create_connection", "invalid type: string \"c\", expected struct ConnectionDefinition")},
        {"create_connection", json{{"connection", connection(id, {"llm"})}}.dump(), "Connection ID already exists"},
        {"update_connection", json{{"connectionId", id}}.dump(), missing("connection", "update_connection")},
        {"delete_connection", R"({"connectionId":["a"]})",
         invalid("connectionId", "delete_connection", "invalid type: sequence, expected a string")},
        {"reorder_connections", R"({"order":"c1"})",
         invalid("order", "reorder_connections", "invalid type: string \"c1\", expected a sequence")},
        {"create_child_connection", json{{"parentId", id}, {"request", json::object()}}.dump(),
         invalid("request", "create_child_connection", "missing field `preset_id`")},
        {"create_child_connection", json{{"parentId", id}, {"request", {{"preset_id", "e2e-none"}}}}.dump(),
         "Child preset not found"},
        {"save_connection_secret", R"({"connectionId":")" + id + R"(","payload":{"secret":"a","secret":"b"}})",
         invalid("payload", "save_connection_secret", "duplicate field `secret`")},
        {"save_connection_secret", R"({"connectionId":")" + id + R"("})", missing("payload", "save_connection_secret")},
        {"execute_action", R"({"actionId":"default_rewrite","request":{"paste":true,"paste":false}})",
         invalid("request", "execute_action", "duplicate field `paste`")},
        {"execute_action", R"({"actionId":"default_rewrite","request":"go"})",
         invalid("request", "execute_action", "invalid type: string \"go\", expected struct ExecuteRequest")},
        {"execute_quick_prompt", R"({"request":{"label":"L"}})",
         invalid("request", "execute_quick_prompt", "missing field `prompt_text`")},
        {"create_action", R"({"action":7})",
         invalid("action", "create_action", "invalid type: integer `7`, expected struct ActionDefinition")},
        {"update_action", json{{"actionId", "default_rewrite"}, {"action", user_action("e2e_other", "X")}}.dump(),
         "ID mismatch"},
        {"delete_action", R"({"actionId":null})",
         invalid("actionId", "delete_action", "invalid type: null, expected a string")},
        {"reorder_actions", R"({"order":{}})",
         invalid("order", "reorder_actions", "invalid type: map, expected a sequence")},
        {"write_clipboard", R"({"text":null})", invalid("text", "write_clipboard", "invalid type: null, expected a string")},
        {"write_clipboard_image", R"({"imageBase64":[1]})",
         invalid("imageBase64", "write_clipboard_image", "invalid type: sequence, expected a string")},
        {"write_clipboard_image", R"({"imageBase64":"Q"})", "Invalid base64: Invalid input length: 1"},
        {"write_clipboard_image", R"({"imageBase64":"QQ="})", "Invalid base64: Invalid padding"},
        {"write_clipboard_image", R"({"imageBase64":"QR=="})", "Invalid base64: Invalid last symbol 82, offset 1."},
        {"write_clipboard_image", R"({"imageBase64":"QUJD\nREVG"})", "Invalid base64: Invalid symbol 10, offset 4."},
        {"write_clipboard_image", R"({"imageBase64":")" + too_large + R"("})", "Image too large (50.0 MB, max 50 MB)"},
        {"show_recording_overlay", R"({"cursorX":"a","cursorY":1})",
         invalid("cursorX", "show_recording_overlay", "invalid type: string \"a\", expected f64")},
        {"show_recording_overlay", R"({"cursorX":1})", missing("cursorY", "show_recording_overlay")},
        {"set_window_mode", R"({"mode":5})", invalid("mode", "set_window_mode", "invalid type: integer `5`, expected a string")},
        {"get_settings", "[1,", "invalid args for command `get_settings`: "},
    };

    const auto settings_before = file("settings.json");
    const auto actions_before = file("actions.json");
    const auto clipboard_before = get("/test/clipboard");
    const auto windows_before = get("/windows");
    const auto history_before = ok("get_history");
    const auto requests_before = provider.requests().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.body.substr(0, 120));
        auto reply = invoke_raw(c.command, c.body);
        ASSERT_FALSE(reply.ok) << reply;
        if (c.command == "get_settings") {
            EXPECT_EQ(reply.error.rfind(c.error, 0), 0u) << reply.error;  // the parser's own words follow
        } else {
            EXPECT_EQ(reply.error, c.error);
        }
        EXPECT_EQ(file("settings.json"), settings_before);
        EXPECT_EQ(file("actions.json"), actions_before);
    }
    EXPECT_EQ(stored_secret(id), std::nullopt);
    EXPECT_EQ(get("/test/clipboard"), clipboard_before);
    EXPECT_EQ(get("/windows"), windows_before);
    EXPECT_EQ(ok("get_history"), history_before);
    EXPECT_EQ(provider.requests().size(), requests_before);
    EXPECT_FALSE(fs::exists(data("model_catalog.json")));

    // Still alive and answering.
    EXPECT_TRUE(host->running());
    EXPECT_EQ(ok("get_health"), json({{"status", "ok"}, {"version", "0.3.0"}}));

    // A real image does get through.
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
    EXPECT_EQ(ok("write_clipboard_image", {{"imageBase64", png}}), json(nullptr));
    EXPECT_EQ(get("/test/clipboard")["has_image"], true);
}

TEST_F(CommandHost, ActionRestoresAndConnectionChangesAtOnceDoNotDeadlock) {
    const auto id = fresh_id("loop");
    ok("create_connection", {{"connection", connection(id, {"llm"})}});
    const std::string update = json{{"connectionId", id}, {"connection", connection(id, {"llm"})}}.dump();

    // Each loop on its own connection, so the host runs them on two HTTP threads.
    std::atomic<bool> stop{false};
    auto loop = [&](const std::string& command, const std::string& body, int& done, std::string& failure) {
        httplib::Client own("127.0.0.1", host->port());
        own.set_read_timeout(10, 0);
        while (!stop) {
            auto res = own.Post(("/invoke/" + command).c_str(), body, "application/json");
            if (!res || res->body.rfind(R"({"ok":true)", 0) != 0) {
                failure = command + ": " + (res ? res->body : std::string("no answer within 10 s"));
                stop = true;
                return;
            }
            ++done;
        }
    };
    int restores = 0;
    int updates = 0;
    std::string restore_failure;
    std::string update_failure;
    std::thread restoring(loop, "restore_default_actions", "{}", std::ref(restores), std::ref(restore_failure));
    std::thread updating(loop, "update_connection", update, std::ref(updates), std::ref(update_failure));
    for (int i = 0; i < 30 && !stop; ++i) std::this_thread::sleep_for(100ms);
    stop = true;
    restoring.join();
    updating.join();

    EXPECT_EQ(restore_failure, "");
    EXPECT_EQ(update_failure, "");
    EXPECT_GT(restores, 10);
    EXPECT_GT(updates, 10);
    EXPECT_EQ(ok("get_health"), json({{"status", "ok"}, {"version", "0.3.0"}}));
}

// Resident memory of a process in KiB, from /proc.
long resident_kib(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A minute of 16 kHz 16-bit speech as the page sends it: a list of byte values.
std::string minute_of_audio_args() {
    std::string args = R"({"target":"text","language":"","outputLanguage":"","audioData":[)";
    for (int i = 0; i < 16000 * 2 * 60; ++i) {
        if (i) args += ',';
        args += std::to_string(i * 31u % 256u);
    }
    return args + "]}";
}

TEST_F(CommandHost, RepeatedAudioTranscriptionsGiveTheirMemoryBack) {
    const auto id = fresh_id("audio");
    auto audio_connection = connection(id, {"stt"}, provider.url() + "/v1");
    audio_connection["model_id"] = "gpt-audio";  // a model that takes the audio itself
    ok("create_connection", {{"connection", audio_connection}});
    ok("save_connection_secret", {{"connectionId", id}, {"payload", {{"secret", "sk-e2e-" + domain::new_id()}}}});

    const std::string args = minute_of_audio_args();

    long first = 0;
    for (int call = 1; call <= 10; ++call) {
        SCOPED_TRACE(call);
        auto reply = invoke_raw("transcribe_audio", args);
        ASSERT_TRUE(reply.ok) << reply;
        EXPECT_EQ(reply.value, json({{"result", "The answer"}}));
        const long now = resident_kib(host->pid());
        ASSERT_GT(now, 0);
        if (call == 1) first = now;
        EXPECT_LT(now - first, 50 * 1024) << "resident memory grows with every transcription";
    }
}

// With room for 100 entries, 40 one-minute recordings: the history keeps the
// entries but no more than 32 MiB of recordings, the newest ones, so neither
// the memory held nor get_history's reply grows with every recording.
TEST_F(CommandHost, HistoryKeepsItsRecordingsWithinTheirBudget) {
    ok("patch_settings", {{"patch", {{"history", {{"enabled", true}, {"max_entries", 100}}}}}});
    client.reset();
    host.reset();
    host = std::make_unique<HostProcess>(home(), dir.path() / "host.log",
                                         std::vector<std::string>{"--model-list-url", provider.url() + "/api/v1/models"});
    client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
    client->set_read_timeout(90, 0);
    client->set_write_timeout(90, 0);

    const auto id = fresh_id("history");
    auto audio_connection = connection(id, {"stt"}, provider.url() + "/v1");
    audio_connection["model_id"] = "gpt-audio";
    ok("create_connection", {{"connection", audio_connection}});
    ok("save_connection_secret", {{"connectionId", id}, {"payload", {{"secret", "sk-e2e-" + domain::new_id()}}}});

    const std::string args = minute_of_audio_args();
    const std::size_t recording = 2'560'000;  // base64 of 1,920,000 bytes
    const std::size_t budget = 32u * 1024 * 1024;
    long first = 0;
    for (int call = 1; call <= 40; ++call) {
        SCOPED_TRACE(call);
        auto reply = invoke_raw("transcribe_audio", args);
        ASSERT_TRUE(reply.ok) << reply;
        if (call == 1) first = resident_kib(host->pid());
    }
    const long held = resident_kib(host->pid()) - first;
    EXPECT_LT(held, 48 * 1024) << "KiB held beyond the first recording";

    auto res = client->Post("/invoke/get_history", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_LT(res->body.size(), budget + 1024 * 1024);
    auto history = json::parse(res->body).at("value");
    ASSERT_EQ(history.size(), 40u);
    std::vector<bool> kept;
    for (const auto& entry : history) {
        kept.push_back(entry.contains("audio_base64"));
        if (kept.back()) {
            EXPECT_EQ(entry["audio_base64"].get_ref<const std::string&>().size(), recording);
        }
    }
    const std::size_t fit = budget / recording;  // 13
    std::vector<bool> expected(40, false);
    std::fill_n(expected.begin(), fit, true);
    EXPECT_EQ(kept, expected) << "the newest recordings, newest first";
    EXPECT_NE(host_log().find("Recordings in history over 33554432 bytes, dropping an older one (2560000 bytes)"),
              std::string::npos);
}

}  // namespace
}  // namespace korvala::testing
