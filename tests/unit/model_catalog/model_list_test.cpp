/*
 * Tests the free functions that turn a public model list into per-provider catalogue entries.
 * parse_model_list keeps an element only if it passes several checks in turn. It must be an object
 * with a string id under a known vendor prefix, have text among its outputs and have no textual
 * expiration date. Its normalised id must also not be excluded, and it must be the first entry
 * with that id. Kept entries are capped at ten thousand and sorted per provider. validate,
 * json_count_array_items and truncate_for_log are checked separately on hand-built inputs.
 */
#include "infrastructure/model_catalog/model_list.hpp"

#include <gtest/gtest.h>

#include <set>

#include "domain/json.hpp"
#include "doubles/log_capture.hpp"

namespace korvala::model_catalog {
namespace {

// value() throws if the wrapped text is not valid JSON, so every element built here must form a
// well-formed array.
json::Json body_of(std::string_view data_array) {
    return json::parse("{\"data\": " + std::string(data_array) + "}").value();
}

// A list element with text output, optionally with image/audio input.
std::string element(std::string_view id, std::string_view extra = "", std::string_view inputs = "\"text\"") {
    // Output modalities are always text, so an element differs only in its id, its inputs and the
    // extra fields. The comma before `extra` is added only when extra is non-empty.
    return "{\"id\": \"" + std::string(id) + "\", \"architecture\": {\"output_modalities\": [\"text\"], " +
           "\"input_modalities\": [" + std::string(inputs) + "]}" + (extra.empty() ? "" : ", ") + std::string(extra) +
           "}";
}

// The "vendor/" prefix is removed only when it is the given provider's own prefix. "mistral" uses
// "mistralai/", and "unlisted/model" stays whole. Everything from the first ':' is dropped. Only
// anthropic turns dots into hyphens, so google's "gemini-2.5-pro" keeps its dots. Only the first
// slash splits, so "openai/a/b" keeps "a/b".
TEST(ModelList, NormalisesListIds) {
    struct Case {
        std::string id;
        std::string provider;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"openai/gpt-5.2:free", "openai", "gpt-5.2"},
        {"anthropic/claude-sonnet-4.5", "anthropic", "claude-sonnet-4-5"},
        {"anthropic/claude-3.5-sonnet:beta", "anthropic", "claude-3-5-sonnet"},
        {"mistralai/mistral-large-2411", "mistral", "mistral-large-2411"},
        {"google/gemini-2.5-pro", "google", "gemini-2.5-pro"},
        {"OpenAI/GPT-X", "openai", "GPT-X"},  // prefix found case-insensitively, the rest kept as listed
        {"deepseek/deepseek-chat:a:b", "deepseek", "deepseek-chat"},
        {"unlisted/model", "openai", "unlisted/model"},
        {"openai/a/b", "openai", "a/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_model_id(c.id, c.provider), c.expected) << c.id;
}

// Patterns match from the start of the id, so "my-gpt-4o" passes. Some allow suffixes
// ("gpt-4-turbo" is excluded), while "claude-3-haiku-x" passes. Dots are literal: "gpt-3x5-turbo"
// and "gemini-2x0-flash-exp" are kept. "gpt-4.1" and "gpt-41" are not caught by the "gpt-4" rule.
TEST(ModelList, ExcludesOldModelsByAnchoredPatterns) {
    struct Case {
        std::string id;
        bool excluded;
    };
    const std::vector<Case> cases{
        {"gpt-4o-mini", true},
        {"gpt-4o", true},
        {"gpt-4", true},
        {"gpt-4-1106-preview", true},
        {"gpt-4-turbo", true},
        {"gpt-3.5-turbo-0613", true},
        {"chatgpt-4o-latest", true},
        {"claude-3-haiku", true},
        {"claude-3-5-sonnet", true},
        {"gemini-2.0-flash-exp", true},
        {"gpt-4.1", false},
        {"gpt-41", false},
        {"my-gpt-4o", false},
        {"claude-3-haiku-x", false},
        {"claude-3-5-sonnet-x", false},
        {"gpt-3x5-turbo", false},
        {"gemini-2.0-flash", false},
        {"gemini-2x0-flash-exp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_excluded_model(c.id), c.excluded) << c.id;
}

TEST(ModelList, KeepsOnlyUsableTextModelsOfKnownVendors) {
    struct Case {
        std::string name;
        std::string element;
        bool kept;
    };
    // The vendor prefix must match exactly here, so "OpenAI/gpt-5" is dropped even though
    // normalise_model_id finds prefixes regardless of case. A string expiration_date drops the
    // model, while null or a number does not. Exclusion is tested on the normalised id:
    // claude-3.5-sonnet becomes claude-3-5-sonnet and is dropped.
    const std::vector<Case> cases{
        {"plain", element("openai/gpt-5"), true},
        {"other vendor", element("meta-llama/llama-4"), false},
        {"vendor case differs", element("OpenAI/gpt-5"), false},
        {"no slash", element("gpt-5"), false},
        {"id not text", R"({"id": 5, "architecture": {"output_modalities": ["text"]}})", false},
        {"not an object", R"("openai/gpt-5")", false},
        {"no output modalities", R"({"id": "openai/gpt-5", "architecture": {}})", false},
        {"no architecture", R"({"id": "openai/gpt-5"})", false},
        {"empty output modalities", R"({"id": "openai/gpt-5", "architecture": {"output_modalities": []}})", false},
        {"image output only", R"({"id": "openai/gpt-5", "architecture": {"output_modalities": ["image"]}})", false},
        {"text among outputs", R"({"id": "openai/gpt-5", "architecture": {"output_modalities": ["image", "text"]}})",
         true},
        {"expiring", element("openai/gpt-5", R"("expiration_date": "2026-01-01")"), false},
        {"expiration null", element("openai/gpt-5", R"("expiration_date": null)"), true},
        {"expiration not text", element("openai/gpt-5", R"("expiration_date": 20260101)"), true},
        {"excluded after normalising", element("anthropic/claude-3.5-sonnet"), false},
        {"excluded", element("openai/gpt-4o-mini"), false},
    };
    for (const auto& c : cases) {
        auto providers = parse_model_list(body_of("[" + c.element + "]"));
        EXPECT_EQ(!providers.empty(), c.kept) << c.name << ": " << json::dump_compact(providers);
    }
    // A top-level array has no "data", and a "data" that is an object is not a list. Both give no
    // providers rather than an error.
    EXPECT_TRUE(parse_model_list(json::parse("[]").value()).empty());
    EXPECT_TRUE(parse_model_list(json::parse(R"({"data": {}})").value()).empty());
}

// "llm" is always the first capability, followed by "vision" for image input and "audio" for audio
// input. context appears only for a positive integer, so -1 and "32000" give none. max_out appears
// only for an integer, so 1.5 and a null top_provider give none. openai/gpt-5:free becomes gpt-5,
// which makes the later gpt-5 a repeat that is dropped.
TEST(ModelList, BuildsEntriesPerProvider) {
    auto providers = parse_model_list(body_of(
        "[" +
        element("openai/gpt-5:free", R"("context_length": 400000, "top_provider": {"max_completion_tokens": 128000})",
                R"("text", "image", "audio")") +
        ", " +
        element("anthropic/claude-sonnet-4.5",
                R"("context_length": -1, "top_provider": {"max_completion_tokens": 1.5})", R"("image")") +
        ", " + element("mistralai/mistral-small", R"("context_length": "32000", "top_provider": null)") + ", " +
        element("openai/gpt-5", R"("context_length": 1)") + "]"));
    EXPECT_EQ(
        json::dump_compact(providers),
        R"({"anthropic":{"llm":[{"caps":["llm","vision"],"model_id":"claude-sonnet-4-5"}]},)"
        R"("mistral":{"llm":[{"caps":["llm"],"model_id":"mistral-small"}]},)"
        R"("openai":{"llm":[{"caps":["llm","vision","audio"],"context":400000,"max_out":128000,"model_id":"gpt-5"}]}})");
}

// The sort is by context, largest first, then by max_out, largest first. A missing value ranks as
// zero, and entries that compare equal keep list order. tie-b (20) comes before tie-a and tie-c
// (10 each, list order), then small with no max_out. none and zero both rank as zero context and
// stay in list order.
TEST(ModelList, OrdersByContextThenOutputKeepingListOrderForTies) {
    auto providers = parse_model_list(body_of(
        "[" + element("google/none") + ", " + element("google/small", R"("context_length": 128000)") + ", " +
        element("google/big", R"("context_length": 200000)") + ", " +
        element("google/tie-a", R"("context_length": 128000, "top_provider": {"max_completion_tokens": 10})") + ", " +
        element("google/tie-b", R"("context_length": 128000, "top_provider": {"max_completion_tokens": 20})") + ", " +
        element("google/tie-c", R"("context_length": 128000, "top_provider": {"max_completion_tokens": 10})") + ", " +
        element("google/zero", R"("context_length": 0)") + "]"));
    std::vector<std::string> ids;
    for (const auto& e : providers["google"]["llm"]) ids.push_back(e["model_id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"big", "tie-b", "tie-a", "tie-c", "small", "none", "zero"}));

    // a has no context and b has context 0, with equal max_out. Neither orders before the other,
    // so a missing context and zero are equivalent under the sort.
    ModelEntry a{{"llm"}, std::nullopt, 5, "a"}, b{{"llm"}, 0, 5, "b"};
    EXPECT_FALSE(compare_models(a, b));
    EXPECT_FALSE(compare_models(b, a));
}

// claude-x.1 normalises to claude-x-1, so the later claude-x-1 is the repeat. The kept entry is
// the earlier one, without a context, even though the repeat carries one.
TEST(ModelList, FirstOfTwoEntriesWithOneIdWins) {
    auto providers = parse_model_list(body_of("[" + element("openai/gpt-5:free", R"("context_length": 1)") + ", " +
                                              element("openai/gpt-5", R"("context_length": 999)") + ", " +
                                              element("anthropic/claude-x.1") + ", " +
                                              element("anthropic/claude-x-1", R"("context_length": 5)") + "]"));
    ASSERT_EQ(providers["openai"]["llm"].size(), 1u);
    EXPECT_EQ(providers["openai"]["llm"][0]["context"], 1);
    ASSERT_EQ(providers["anthropic"]["llm"].size(), 1u);
    EXPECT_FALSE(providers["anthropic"]["llm"][0].contains("context"));
}

// A list may hold any number of models; the catalogue keeps the first ten
// thousand usable ones (repeats do not count) and says how many it dropped.
TEST(ModelList, KeepsTheFirstTenThousandModels) {
    std::string data = "[";
    for (int i = 0; i < 10'004; ++i) {
        const char* vendor = i % 2 ? "openai" : "google";
        data += element(std::string(vendor) + "/m-" + std::to_string(i)) + ", ";
        if (i % 1000 == 0) data += element(std::string(vendor) + "/m-" + std::to_string(i) + ":free") + ", ";
    }
    data += element("meta-llama/not-counted") + "]";
    testing::LogCapture logs;
    auto providers = parse_model_list(body_of(data));

    EXPECT_EQ(json_count_array_items(providers), 10'000u);
    std::set<std::string> ids;
    for (const auto& [provider, object] : providers.items())
        for (const auto& entry : object["llm"]) ids.insert(entry["model_id"].get<std::string>());
    EXPECT_EQ(ids.size(), 10'000u);
    EXPECT_TRUE(ids.count("m-9999"));
    EXPECT_FALSE(ids.count("m-10000"));
    EXPECT_EQ(logs.at(spdlog::level::warn),
              std::vector<std::string>{"Model list holds more than 10000 models, 4 dropped"});

    // Two identical entries, well under the cap, produce no warning, so repeats alone never
    // trigger the dropped-models message.
    logs.clear();
    parse_model_list(body_of("[" + element("openai/a") + ", " + element("openai/a") + "]"));
    EXPECT_TRUE(logs.lines().empty());
}

// validate first needs at least three known providers and lists the ones found in sorted order.
// "meta" does not count toward them. It then checks openai, anthropic and google in that order for
// at least three LLM entries each, and reports the first that falls short. A missing provider
// counts as zero.
TEST(ModelList, ValidatesProvidersAndRequiredCounts) {
    auto providers_with = [](std::vector<std::pair<std::string, int>> counts) {
        nlohmann::json providers = nlohmann::json::object();
        for (const auto& [id, n] : counts) {
            nlohmann::json list = nlohmann::json::array();
            for (int i = 0; i < n; ++i) list.push_back({{"caps", {"llm"}}, {"model_id", "m" + std::to_string(i)}});
            providers[id] = {{"llm", list}};
        }
        return providers;
    };
    struct Case {
        std::string name;
        nlohmann::json providers;
        std::string error;  // empty: valid
    };
    const std::vector<Case> cases{
        {"enough", providers_with({{"openai", 3}, {"anthropic", 3}, {"google", 3}}), ""},
        {"none", nlohmann::json::object(), "Only found 0 known providers (need >= 3): {}"},
        {"two known", providers_with({{"openai", 5}, {"google", 5}, {"meta", 5}}),
         "Only found 2 known providers (need >= 3): {\"google\", \"openai\"}"},
        {"google short", providers_with({{"openai", 3}, {"anthropic", 3}, {"google", 2}}),
         "Provider 'google' has only 2 LLM models (need >= 3)"},
        {"required missing", providers_with({{"openai", 3}, {"mistral", 3}, {"deepseek", 3}}),
         "Provider 'anthropic' has only 0 LLM models (need >= 3)"},
        {"first required first", providers_with({{"openai", 1}, {"anthropic", 1}, {"google", 1}}),
         "Provider 'openai' has only 1 LLM models (need >= 3)"},
    };
    for (const auto& c : cases) {
        auto result = validate(c.providers);
        if (c.error.empty())
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        else
            EXPECT_EQ(result ? "" : result.error().message, c.error) << c.name;
    }
    nlohmann::json odd = providers_with({{"openai", 3}, {"anthropic", 3}});
    odd["google"] = {{"llm", "not a list"}};
    // An "llm" value that is not an array counts as zero models, not as an error of another kind.
    EXPECT_EQ(validate(odd).error().message, "Provider 'google' has only 0 LLM models (need >= 3)");
}

TEST(ModelList, CountsArrayItemsOfProviderObjects) {
    auto providers = nlohmann::json::parse(
        R"({"a": {"llm": [1, 2], "stt": [3], "x": 5}, "b": [1, 2, 3], "c": {"llm": []}, "d": {"llm": [1]}})");
    // Array sizes are summed over object-valued providers only. "a" gives 2+1, "c" gives 0 and "d"
    // gives 1, for 4. The number under "x" and the array that is provider "b" are skipped.
    EXPECT_EQ(json_count_array_items(providers), 4u);
    EXPECT_EQ(json_count_array_items(nlohmann::json::array()), 0u);
}

// Text up to 150 bytes passes unchanged. Longer text is cut to at most 150 bytes without splitting
// a UTF-8 sequence, and "..." is appended. After 148 'a's the euro sign would occupy bytes 149 to
// 151, so the cut falls before it. After 147 'a's it ends exactly at byte 150 and stays.
TEST(ModelList, CutsLongTextsOnCharacterBoundaries) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {std::string(150, 'a'), std::string(150, 'a')},
        {std::string(151, 'a'), std::string(150, 'a') + "..."},
        // The 150th byte falls inside the euro sign: cut before it.
        {std::string(148, 'a') + euro + std::string(249, 'b'), std::string(148, 'a') + "..."},
        {std::string(147, 'a') + euro + std::string(250, 'b'), std::string(147, 'a') + euro + "..."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_for_log(c.text), c.expected) << c.text.size();
}

}  // namespace
}  // namespace korvala::model_catalog
