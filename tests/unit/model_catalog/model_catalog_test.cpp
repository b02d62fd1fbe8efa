/*
 * Tests ModelCatalog against a local HTTP server that stands in for the public model list.
 * FakeModelList serves whatever status, body and delay the test last set, and options_for points a
 * catalog at it with a fixed clock. With the clock fixed, fetched_at, catalog_version and the age
 * of a file all come out the same on every run. The refresh tests cover a good fetch that writes
 * the catalogue, failures that leave the old file byte for byte, transport errors, and a replace
 * that keeps the file's permission bits. The summary test reads files of many shapes and checks
 * the fallback document and the staleness warnings.
 */
#include "infrastructure/model_catalog/model_catalog.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "domain/json.hpp"
#include "domain/json_read.hpp"
#include "doubles/log_capture.hpp"
#include "infrastructure/model_catalog_file.hpp"
#include "support/test_support.hpp"

namespace korvala::model_catalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The public model list on a loopback port.
class FakeModelList {
public:
    // The handler is registered before binding, and binding to any free loopback port lets several
    // test processes run at once. The busy-wait on is_running keeps the first request from
    // arriving before the listen thread accepts connections.
    FakeModelList() {
        // The whole reply, including the optional sleep, runs under the mutex. A call to reply()
        // made during a slow answer therefore waits for that answer to finish.
        server_.Get("/api/v1/models", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (delay_ > 0ms) std::this_thread::sleep_for(delay_);
            res.status = status_;
            res.set_content(body_, "application/json");
            ++requests_;
        });
        // bind_to_any_port returns the port it picked. That port is the only way url() learns
        // where the server listens.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // stop() must come before join(), because listen_after_bind only returns once the server is
    // stopped. Joining first would hang the test.
    ~FakeModelList() {
        server_.stop();
        thread_.join();
    }
    // Status, body and delay are set together under the handler's mutex, so no request can see a
    // new status with an old body. Every request after this call gets the new reply until reply()
    // is called again.
    void reply(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        delay_ = delay;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/models"; }
    int requests() const { return requests_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int status_ = 200;
    std::string body_ = "{}";
    std::chrono::milliseconds delay_{0};
    // The count is atomic because the server thread increments it while the test thread may read
    // it without taking the mutex.
    std::atomic<int> requests_{0};
};

// Loopback requests must not wander off to a proxy of the machine running the tests.
struct NoProxy {
    // A test declares this before any catalog or server, so the variables are in place for every
    // request that test makes.
    testing::ScopedEnv lower{"no_proxy", "127.0.0.1"};
    testing::ScopedEnv upper{"NO_PROXY", "127.0.0.1"};
};

// Builds one list element with text output and text-plus-image input. The image input is why kept
// entries carry the "vision" capability. context_length is added only when a value is given.
std::string model(std::string_view id, std::optional<int> context = std::nullopt) {
    nlohmann::json m = {{"id", id},
                        {"architecture", {{"input_modalities", {"text", "image"}}, {"output_modalities", {"text"}}}}};
    if (context) m["context_length"] = *context;
    return m.dump();
}

// 4 openai, 3 anthropic, google as asked, 2 mistral, 2 deepseek, padded with other vendors to `total`.
std::string model_list(int google = 3, int total = 25) {
    // Twelve fixed entries, then google entries, then meta-llama padding up to `total`. With the
    // defaults, 25 entries are listed and 14 are kept: openai loses gpt-4o-mini to exclusion and
    // keeps 4, anthropic keeps 3, google 3, mistral 2 and deepseek 2. meta-llama is not a known
    // vendor.
    std::vector<std::string> models{model("openai/gpt-5", 400000),
                                    model("openai/gpt-5-mini", 400000),
                                    model("openai/gpt-4o-mini"),
                                    model("openai/o3:free", 200000),
                                    model("openai/gpt-4.1", 1000000),
                                    model("anthropic/claude-sonnet-4.5", 200000),
                                    model("anthropic/claude-opus-4.1", 200000),
                                    model("anthropic/claude-haiku-4.5"),
                                    model("mistralai/mistral-large"),
                                    model("mistralai/codestral"),
                                    model("deepseek/deepseek-chat"),
                                    model("deepseek/deepseek-r1")};
    for (int i = 0; i < google; ++i) models.push_back(model("google/gemini-" + std::to_string(i)));
    for (int i = static_cast<int>(models.size()); i < total; ++i)
        models.push_back(model("meta-llama/llama-" + std::to_string(i)));
    std::string body = "{\"data\": [";
    // The `i < total` bound matters only when total is below 12 plus google. model_list(3, 19)
    // yields 19 raw entries, which fails the "need >= 20" check. That check counts listed entries,
    // not kept ones, since a good refresh keeps only 14 of 25.
    for (std::size_t i = 0; i < models.size() && static_cast<int>(i) < total; ++i) body += (i ? "," : "") + models[i];
    return body + "]}";
}

// Whole seconds and nanoseconds are added separately so fractional timestamps keep their
// precision. value() throws on a string parse_rfc3339 rejects, so only well-formed literals are
// passed here.
std::chrono::system_clock::time_point at(std::string_view rfc3339) {
    auto t = json::parse_rfc3339(rfc3339).value();
    return std::chrono::system_clock::time_point(t.seconds) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(t.nanos));
}

// stat fails the test through EXPECT rather than ASSERT because this helper returns a value.
// Masking with 0777 keeps only the rwx bits and drops the file-type bits.
unsigned permission_bits(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// Each refresh through these options stamps the same instant. The default "now" gives
// catalog_version 2026-12-13 and fetched_at 2026-12-13T08:30:05Z.
ModelCatalogOptions options_for(const FakeModelList& fake, std::string_view now = "2026-12-13T08:30:05Z") {
    ModelCatalogOptions options;
    options.url = fake.url();
    options.clock = [when = at(now)] { return when; };
    return options;
}

// A catalog built without options targets the public list. "source" is that URL without its
// scheme, and the vendor prefix "mistralai" maps to the provider name "mistral".
TEST(ModelCatalog, KnowsItsVendorsAndRequiredProviders) {
    ModelCatalog catalog("model_catalog.json");
    EXPECT_EQ(catalog.url(), "https://openrouter.ai/api/v1/models");
    EXPECT_EQ(catalog.source(), "openrouter.ai/api/v1/models");
    EXPECT_EQ(catalog.vendor_providers(), (std::map<std::string, std::string>{{"openai", "openai"},
                                                                              {"anthropic", "anthropic"},
                                                                              {"google", "google"},
                                                                              {"mistralai", "mistral"},
                                                                              {"deepseek", "deepseek"}}));
    EXPECT_EQ(catalog.required_providers(), (std::vector<std::string>{"openai", "anthropic", "google"}));
}

TEST(ModelCatalogRefresh, WritesTheNewCatalogue) {
    NoProxy no_proxy;
    FakeModelList fake;
    fake.reply(200, model_list());
    TempDir dir;
    const fs::path path = dir.path() / "model_catalog.json";
    ModelCatalog catalog(path, options_for(fake));

    LogCapture log;
    json::Json reply = catalog.refresh();
    // 14 is the kept count worked out at model_list, and 5 is the number of known vendors that
    // have kept models.
    EXPECT_EQ(json::dump_compact(reply), R"({"status":"ok","total_models":14,"providers_updated":5})");
    EXPECT_EQ(log.at(spdlog::level::info),
              std::vector<std::string>{"Model catalog refreshed: 14 models from " + fake.url()});

    const std::string text = read_file(path);
    // The file is written without a trailing newline. Comparing it with dump_pretty of its own
    // parse shows that the writer's formatting is exactly that canonical form.
    EXPECT_FALSE(text.ends_with("\n"));
    auto document = nlohmann::json::parse(text);
    EXPECT_EQ(text, json::dump_pretty(document));  // two-blank indentation, keys in byte order
    // The version is the date part of the injected clock, and fetched_at is the full instant in
    // UTC with a Z suffix.
    EXPECT_EQ(document["catalog_version"], "2026-12-13");
    EXPECT_EQ(document["fetched_at"], "2026-12-13T08:30:05Z");
    EXPECT_EQ(document["source"], fake.url().substr(7));
    EXPECT_EQ(document["total_models"], 14);
    std::vector<std::string> openai;
    for (const auto& e : document["providers"]["openai"]["llm"]) openai.push_back(e["model_id"]);
    // Order is by context, largest first: gpt-4.1 (1,000,000), then gpt-5 and gpt-5-mini (both
    // 400,000, kept in list order), then o3 (200,000, with ":free" dropped). gpt-4o-mini is
    // excluded.
    EXPECT_EQ(openai, (std::vector<std::string>{"gpt-4.1", "gpt-5", "gpt-5-mini", "o3"}));
    EXPECT_EQ(document["providers"]["anthropic"]["llm"][0],
              nlohmann::json::parse(R"({"caps":["llm","vision"],"context":200000,"model_id":"claude-sonnet-4-5"})"));
    EXPECT_EQ(document["providers"]["mistral"]["llm"].size(), 2u);

    // What the readers of the file make of it.
    auto models = provider_models(path, "openai");
    // provider_models reads the written file back, and its "llm" list has the same ids in the same
    // order.
    EXPECT_EQ(models["llm"], openai);
}

TEST(ModelCatalogRefresh, FailuresLeaveTheFileAsItWas) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string message;
        spdlog::level::level_enum level;
        std::string log;
    };
    // The 302 has no Location, so it is reported as a plain HTTP status. Invalid JSON reads
    // "fetch" to the caller but "parse" in the log. A "data" that is not an array counts as zero
    // models. Validation failures log at warn, while fetch and parse failures log at err.
    const std::vector<Case> cases{
        {"server error", 503, "{}", "Failed to fetch from model API: HTTP 503", spdlog::level::err,
         "Model catalog refresh failed (fetch): HTTP 503"},
        {"redirect without target", 302, "", "Failed to fetch from model API: HTTP 302", spdlog::level::err,
         "Model catalog refresh failed (fetch): HTTP 302"},
        {"not JSON", 200, "<html>", "Failed to fetch from model API: ", spdlog::level::err,
         "Model catalog refresh failed (parse): "},
        {"19 models", 200, model_list(3, 19), "API returned only 19 models (need >= 20)", spdlog::level::warn,
         "Model catalog refresh failed (validation): API returned only 19 models (need >= 20)"},
        {"data not a list", 200, R"({"data": {}})", "API returned only 0 models (need >= 20)", spdlog::level::warn,
         "Model catalog refresh failed (validation): API returned only 0 models (need >= 20)"},
        {"google short", 200, model_list(2), "Provider 'google' has only 2 LLM models (need >= 3)", spdlog::level::warn,
         "Model catalog refresh failed (validation): Provider 'google' has only 2 LLM models (need >= 3)"},
        {"too few providers", 200,
         [] {
             std::string body = "{\"data\": [";
             for (int i = 0; i < 25; ++i) body += (i ? "," : "") + model("openai/m" + std::to_string(i));
             return body + "]}";
         }(),
         R"(Only found 1 known providers (need >= 3): {"openai"})", spdlog::level::warn,
         R"(Model catalog refresh failed (validation): Only found 1 known providers (need >= 3): {"openai"})"},
    };
    NoProxy no_proxy;
    FakeModelList fake;
    TempDir dir;
    const fs::path path = dir.path() / "model_catalog.json";
    write_file(path, "old catalogue");
    // One catalog and one seeded file serve every case. Each case checks that the file is
    // untouched, so a case that wrote it would fail the next check at once.
    ModelCatalog catalog(path, options_for(fake));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reply(c.status, c.body);
        LogCapture log;
        json::Json reply = catalog.refresh();
        EXPECT_EQ(reply["status"], "error");
        // An error reply carries exactly two keys, "status" and "message".
        EXPECT_EQ(reply.size(), 2u);
        const std::string message = reply["message"];
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_TRUE(lines[0].message.starts_with(c.log)) << lines[0].message;
        EXPECT_EQ(read_file(path), "old catalogue");
        // Only the catalogue itself remains in the directory, so a failed refresh leaves no
        // temporary file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(ModelCatalogRefresh, TransportFailuresAreFetchErrors) {
    NoProxy no_proxy;
    TempDir dir;
    const fs::path path = dir.path() / "model_catalog.json";
    std::string closed_url;
    {
        FakeModelList gone;
        closed_url = gone.url();
    }
    FakeModelList slow;
    // The 600 ms delay is well past the 150 ms timeout used below, so this case fails on time
    // rather than on content.
    slow.reply(200, model_list(), 600ms);

    struct Case {
        std::string name;
        std::string url;
    };
    for (const Case& c : {Case{"refused", closed_url}, Case{"time-out", slow.url()}}) {
        SCOPED_TRACE(c.name);
        // These options have no clock or other overrides, only the URL and the short timeout, so
        // transport errors fail fast.
        ModelCatalogOptions options;
        options.url = c.url;
        options.timeout = 150ms;
        ModelCatalog catalog(path, options);
        LogCapture log;
        json::Json reply = catalog.refresh();
        const std::string message = reply["message"];
        ASSERT_TRUE(message.starts_with("Failed to fetch from model API: ")) << message;
        // 32 is the length of "Failed to fetch from model API: ". What remains is the transport's
        // own error text.
        const std::string error = message.substr(32);
        EXPECT_FALSE(error.empty());
        // 153 is the 150-byte cut made by truncate_for_log plus its "...", so long library errors
        // are capped in the message.
        EXPECT_LE(error.size(), 153u);
        auto errors = log.at(spdlog::level::err);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("Model catalog refresh failed (fetch): ")) << errors[0];
        // No file existed before, and a failed fetch must not create one.
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(ModelCatalogRefresh, SaveReplacesTheFileAndKeepsItsPermissions) {
    NoProxy no_proxy;
    FakeModelList fake;
    fake.reply(200, model_list());
    TempDir dir;
    const fs::path path = dir.path() / "model_catalog.json";
    write_file(path, "old catalogue");
    ::chmod(path.c_str(), 0640);
    EXPECT_EQ(ModelCatalog(path, options_for(fake)).refresh()["status"], "ok");
    EXPECT_EQ(permission_bits(path), 0640u);
    EXPECT_TRUE(nlohmann::json::parse(read_file(path)).is_object());
    // Exactly one entry remains after a successful replace, so the temporary file was renamed over
    // the target and not left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // The parent directory does not exist, so the save fails. The OS error is reported as its text
    // followed by "(os error 2)".
    ModelCatalog nowhere(dir.path() / "missing" / "model_catalog.json", options_for(fake));
    LogCapture log;
    json::Json reply = nowhere.refresh();
    EXPECT_EQ(json::dump_compact(reply),
              R"x({"status":"error","message":"Failed to save catalog: No such file or directory (os error 2)"})x");
    EXPECT_EQ(log.at(spdlog::level::err),
              std::vector<std::string>{"Model catalog refresh failed (save): No such file or directory (os error 2)"});
}

TEST(ModelCatalogSummary, ReturnsTheFileOrTheFallbackAndWarnsWhenStale) {
    // summary returns this document when the file is missing, not valid JSON, not an object, or an
    // empty object.
    const std::string fallback = R"({"catalog_version":"none","fetched_at":null,"providers":{},"source":"none"})";
    struct Case {
        std::string name;
        std::optional<std::string> file;
        std::string expected;  // empty: the file itself
        std::vector<std::string> warnings;
    };
    // Exactly 30 days before the clock, so no warning. Its keys come back in byte order
    // ("fetched_at", "providers", "zeta") because the expected value is the file reparsed and
    // dumped compactly.
    const std::string fresh = R"({"zeta":1,"fetched_at":"2026-11-13T08:30:05Z","providers":{}})";
    // The warning fires when the age in whole days, rounded down, exceeds 30. Half a second short
    // of 31 days counts as 30. 39 days and 23:59:59 counts as 39. 09:30:05+01:00 equals 08:30:05Z,
    // which makes exactly 40 days. Dates in the future, dates that cannot be parsed, and non-text
    // dates give the file back without a warning.
    const std::vector<Case> cases{
        {"no file", std::nullopt, fallback, {}},
        {"empty object", "{}", fallback, {}},
        {"array", "[1]", fallback, {}},
        {"not JSON", "{,}", fallback, {"Failed to parse model catalog: "}},
        {"30 days old", fresh, "", {}},
        {"31 days old",
         R"({"fetched_at":"2026-11-12T08:30:05Z"})",
         "",
         {"Model catalog is 31 days old. Consider refreshing."}},
        {"a second short of 40 days",
         R"({"fetched_at":"2026-11-03T08:30:06+00:00","source":"x"})",
         "",
         {"Model catalog is 39 days old. Consider refreshing."}},
        {"40 days exactly",
         R"({"fetched_at":"2026-11-03T09:30:05+01:00"})",
         "",
         {"Model catalog is 40 days old. Consider refreshing."}},
        {"unparsable date", R"({"fetched_at":"last year"})", "", {}},
        {"date not text", R"({"fetched_at":5})", "", {}},
        {"in the future", R"({"fetched_at":"2027-01-01T00:00:00Z"})", "", {}},
        {"half a second short of 31 days", R"({"fetched_at":"2026-11-12T08:30:05.5Z"})", "", {}},
        {"far in the future", R"({"fetched_at":"3000-01-01T00:00:00Z"})", "", {}},
        {"long ago", R"({"fetched_at":"1500-01-01T00:00:00Z"})", "",
         {"Model catalog is 192464 days old. Consider refreshing."}},
    };
    TempDir dir;
    const fs::path path = dir.path() / "model_catalog.json";
    ModelCatalogOptions options;
    options.clock = [] { return at("2026-12-13T08:30:05Z"); };
    ModelCatalog catalog(path, options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first makes the "no file" case real and stops a previous case's
        // content from leaking into the next.
        fs::remove(path);
        if (c.file) write_file(path, *c.file);
        LogCapture log;
        json::Json summary = catalog.summary();
        EXPECT_EQ(json::dump_compact(summary),
                  c.expected.empty() ? json::dump_compact(json::parse(*c.file).value()) : c.expected);
        auto warnings = log.at(spdlog::level::warn);
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_TRUE(warnings[i].starts_with(c.warnings[i])) << warnings[i];
    }
}

}  // namespace
}  // namespace korvala::model_catalog
