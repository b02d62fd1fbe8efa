#include <gtest/gtest.h>

#include <filesystem>

#include "config/data_file.hpp"
#include "domain/json.hpp"
#include "doubles/log_capture.hpp"
#include "infrastructure/model_catalog_file.hpp"
#include "support/test_support.hpp"

namespace korvala {
namespace {

using Lists = std::map<std::string, std::vector<std::string>>;

class ModelCatalogFile : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& content) {
        auto path = dir.path() / "model_catalog.json";
        testing::write_file(path, content);
        return path;
    }
    testing::TempDir dir;
    testing::LogCapture logs;
};

TEST_F(ModelCatalogFile, ReadsModelIdsAndCapabilitiesLeniently) {
    auto path = write(R"({
      "catalog_version": "2026-12-13",
      "providers": {
        "openai": {
          "llm": ["model-a", {"model_id": "model-b", "caps": ["llm", "vision"]}, 5, {"caps": ["llm"]}],
          "stt": [{"model_id": "hand-added-stt"}],
          "note": "not a list"
        },
        "mistral": "not an object"
      }
    })");
    EXPECT_EQ(model_catalog::provider_models(path, "openai"),
              (Lists{{"llm", {"model-a", "model-b"}}, {"stt", {"hand-added-stt"}}}));
    EXPECT_EQ(model_catalog::provider_model_caps(path, "openai"),
              (Lists{{"model-a", {"llm"}}, {"model-b", {"llm", "vision"}}, {"hand-added-stt", {"llm"}}}));
    EXPECT_TRUE(model_catalog::provider_models(path, "mistral").empty());
    EXPECT_TRUE(model_catalog::provider_models(path, "anthropic").empty());
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(ModelCatalogFile, FindsNothingWithoutAUsableFile) {
    struct Case {
        std::optional<std::string> content;  // none: no file at all
        std::string warning;                 // empty: nothing logged
    };
    const std::vector<Case> cases{
        {std::nullopt, ""},
        {R"(["openai"])", ""},
        {R"({"catalog_version": "none"})", ""},
        {R"({"providers": {"openai": {"llm": ["a",]}}})", "Failed to parse model catalog: trailing comma at line 1 column 39"},
        {"{\"providers\": \"\xFF\"}", "Failed to read model catalog: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        logs.clear();
        auto path = dir.path() / "model_catalog.json";
        std::filesystem::remove(path);
        if (c.content) testing::write_file(path, *c.content);
        EXPECT_TRUE(model_catalog::provider_models(path, "openai").empty());
        EXPECT_TRUE(model_catalog::provider_model_caps(path, "openai").empty());
        auto warnings = logs.at(spdlog::level::warn);
        if (c.warning.empty()) {
            EXPECT_TRUE(logs.lines().empty()) << c.content.value_or("<no file>");
        } else {
            ASSERT_EQ(warnings.size(), 2u) << "each call reads the file anew";
            EXPECT_EQ(warnings[0], c.warning);
        }
    }
}

TEST_F(ModelCatalogFile, AFolderInPlaceOfTheFileIsReportedAsUnreadable) {
    auto path = dir.path() / "model_catalog.json";
    std::filesystem::create_directory(path);
    EXPECT_FALSE(model_catalog::load(path));
    EXPECT_EQ(logs.at(spdlog::level::warn), std::vector<std::string>{"Failed to read model catalog: Is a directory"});
}

// Readers take the first models of the file in its order, all providers
// together; a list left with nothing goes, so the built-in list applies.
TEST_F(ModelCatalogFile, KeepsTheFirstModelsOfTheFile) {
    auto document = json::parse(R"({"providers": {
        "openai": {"llm": ["a", "b"], "stt": [], "note": 1},
        "mistral": "not an object",
        "google": {"llm": ["c", "d", "e"], "audio": ["f"]},
        "anthropic": {"llm": ["g"]}
    }})").value();
    struct Case {
        std::size_t limit;
        std::string providers;
    };
    const std::vector<Case> cases{
        {10, R"({"openai":{"llm":["a","b"],"stt":[],"note":1},"mistral":"not an object",)"
             R"("google":{"llm":["c","d","e"],"audio":["f"]},"anthropic":{"llm":["g"]}})"},
        {6, R"({"openai":{"llm":["a","b"],"stt":[],"note":1},"mistral":"not an object",)"
            R"("google":{"llm":["c","d","e"],"audio":["f"]},"anthropic":{}})"},
        {3, R"({"openai":{"llm":["a","b"],"stt":[],"note":1},"mistral":"not an object",)"
            R"("google":{"llm":["c"]},"anthropic":{}})"},
        {0, R"({"openai":{"stt":[],"note":1},"mistral":"not an object","google":{},"anthropic":{}})"},
    };
    for (const auto& c : cases) {
        auto copy = document;
        EXPECT_EQ(model_catalog::keep_first_models(copy, c.limit), 7u) << c.limit;
        EXPECT_EQ(json::dump_compact(copy["providers"]), c.providers) << c.limit;
    }

    std::string many = R"({"providers": {"openai": {"llm": [)";
    for (int i = 0; i < 10'002; ++i) many += (i ? ",\"m-" : "\"m-") + std::to_string(i) + "\"";
    many += R"(]}, "anthropic": {"llm": ["late"]}}})";
    auto path = write(many);
    auto openai = model_catalog::provider_models(path, "openai").at("llm");
    ASSERT_EQ(openai.size(), 10'000u);
    EXPECT_EQ(openai.back(), "m-9999");
    EXPECT_TRUE(model_catalog::provider_models(path, "anthropic").empty());
    EXPECT_EQ(logs.at(spdlog::level::warn).at(0), "Model catalog holds 10003 models, only the first 10000 are used");
}

// A device or a growing file has no size to trust: the read stops at the cap.
// A small cap stands in for the real one (the text gives whole MiB: 0).
TEST_F(ModelCatalogFile, ReadsNoMoreThanItsCap) {
    static_assert(data_file::kMaxCatalogFileSize == 64 * 1024 * 1024);
    constexpr std::size_t kCap = 64 * 1024;
    auto path = dir.path() / "model_catalog.json";
    // Sparse: far larger than the cap, nothing on disk.
    testing::write_file(path, "");
    std::filesystem::resize_file(path, 4 * kCap);
    EXPECT_FALSE(model_catalog::load(path, kCap));
    EXPECT_EQ(logs.at(spdlog::level::warn),
              std::vector<std::string>{"Failed to read model catalog: File too large (0.1 MB, max 0 MB)"});
}

}  // namespace
}  // namespace korvala
