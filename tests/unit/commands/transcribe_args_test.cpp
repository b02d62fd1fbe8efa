/*
 * Checks two readers of transcribe_audio arguments, read_args and read_args_exact, against the
 * generic path that parses a JSON tree and reads each member in turn. Every result is turned into
 * a Reading, so success fields and error texts must match exactly. The texts cover many cases:
 * valid lists in every layout, values that are not bytes, syntax errors, and repeated and escaped
 * keys. They also include long lists and randomly damaged input, and a CPU-time bound applies to
 * texts with very many keys.
 */
#include "commands/transcribe_args.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "domain/json.hpp"
#include "shell/command_args.hpp"
#include "support/cpu_time.hpp"

namespace korvala::testing {
namespace {

using commands::transcribe::read_args;
using commands::transcribe::read_args_exact;
using commands::transcribe::TranscribeArgs;

// The command name the readers quote in their error texts.
const std::string kCommand = "transcribe_audio";

// What the arguments read as through a JSON tree, as every other command reads them.
struct Reading {
    // ok decides which fields matter: an error reading keeps only the message and leaves the rest
    // empty, so defaulted equality compares like with like.
    bool ok = false;
    std::string error;
    std::vector<std::uint8_t> audio;
    std::string target, language, output_language;

    bool operator==(const Reading&) const = default;
};

// Prints a Reading in failure output: the error, or the byte count and the three strings.
std::ostream& operator<<(std::ostream& out, const Reading& r) {
    if (!r.ok) return out << "error: " << r.error;
    return out << "ok: " << r.audio.size() << " bytes, " << r.target << "/" << r.language << "/" << r.output_language;
}

// Reads the members in a fixed order (audioData, target, language, outputLanguage) and stops at
// the first failure, so when several are wrong the audioData error is the expected one.
Reading through_tree(std::string_view text) {
    auto document = json::parse_document(text);
    // A parse error is wrapped in the command-level invalid args text around the parser's message,
    // positions included.
    if (!document)
        return {false, "invalid args for command `" + kCommand + "`: " + document.error().message, {}, {}, {}, {}};
    shell::CallArgs call{kCommand, std::move(*document)};
    Reading out;
    auto audio = shell::arg<std::vector<std::uint8_t>>(call, "audioData");
    if (!audio) return {false, audio.error().message, {}, {}, {}, {}};
    auto target = shell::arg<std::string>(call, "target");
    if (!target) return {false, target.error().message, {}, {}, {}, {}};
    auto language = shell::arg<std::string>(call, "language");
    if (!language) return {false, language.error().message, {}, {}, {}, {}};
    auto output = shell::arg<std::string>(call, "outputLanguage");
    if (!output) return {false, output.error().message, {}, {}, {}, {}};
    return {true, {}, std::move(*audio), *target, *language, *output};
}

// Copies the reader's audio buffer into a vector so it compares with the tree's bytes.
Reading as_reading(const Result<TranscribeArgs>& result) {
    if (!result) return {false, result.error().message, {}, {}, {}, {}};
    const auto& a = result->audio_data;
    return {true,
            {},
            std::vector<std::uint8_t>(a.data(), a.data() + a.size()),
            result->target,
            result->language,
            result->output_language};
}

// Writes bytes as a JSON list of decimal numbers; passing ", " as the separator gives the spaced
// form.
std::string list_text(const std::vector<std::uint8_t>& bytes, const std::string& separator = ",") {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += separator;
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

// The three string members that every test text places before or after audioData.
const std::string kRest = R"("target":"text","language":"en","outputLanguage":"")";

TEST(TranscribeArgs, BothReadersAnswerAsTheJsonTreeWould) {
    const std::vector<std::string> texts{
        // plain lists, every position of the list among the members
        R"({"audioData":[82,73,70,70,0,9,10,99,100,199,200,255],)" + kRest + "}",
        "{" + kRest + R"(,"audioData":[1,22,255]})",
        R"({"target":"paste","audioData":[7],"language":"","outputLanguage":"de"})",
        R"({"audioData":[],)" + kRest + "}",
        // white space anywhere
        "\n { \"audioData\" : [ 1 , 2 ,3\n,\t4 ] , " + kRest + " } \r\n",
        R"({"audioData":[ ],)" + kRest + "}",
        // values that are no bytes: the first one counts
        R"({"audioData":[1,256,"x"],)" + kRest + "}",
        R"({"audioData":[1,-1],)" + kRest + "}",
        R"({"audioData":[1,1.5],)" + kRest + "}",
        R"({"audioData":[1,1e2],)" + kRest + "}",
        R"({"audioData":[1000],)" + kRest + "}",
        R"({"audioData":["7"],)" + kRest + "}",
        R"({"audioData":[null],)" + kRest + "}",
        R"({"audioData":[true],)" + kRest + "}",
        R"({"audioData":[[1]],)" + kRest + "}",
        R"({"audioData":[{"a":[1]}, 2],)" + kRest + "}",
        R"({"audioData":[-0, 0],)" + kRest + "}",
        R"({"audioData":[0.0],)" + kRest + "}",
        // syntax errors, which come before any value error
        R"({"audioData":[007],)" + kRest + "}",
        R"({"audioData":[1,2,],)" + kRest + "}",
        R"({"audioData":[1,,2],)" + kRest + "}",
        R"({"audioData":[1 2],)" + kRest + "}",
        R"({"audioData":[1,2)",
        R"({"audioData":[1,2])",
        R"({"audioData":[1,2],)" + kRest + "} x",
        R"({"audioData":[300],)" + kRest + ",}",
        R"({"audioData":[1],"target":"te)",
        "\xEF\xBB\xBF{\"audioData\":[1]," + kRest + "}",
        R"({"deep":)" + std::string(200, '[') + std::string(200, ']') + R"(,"audioData":[1],)" + kRest + "}",
        R"({"audioData":[)" + std::string(200, '[') + std::string(200, ']') + "]," + kRest + "}",
        // not a list, missing, other members wrong
        R"({"audioData":"UklGRg==",)" + kRest + "}",
        R"({"audioData":{},)" + kRest + "}",
        R"({"audioData":null,)" + kRest + "}",
        "{" + kRest + "}",
        R"({"audioData":[1],"language":"en","outputLanguage":""})",
        R"({"audioData":[1],"target":5,"language":"en","outputLanguage":""})",
        R"({"audioData":[1],"target":"text","language":null,"outputLanguage":""})",
        R"({"audioData":[1],"target":"text","language":"en"})",
        R"({"audioData":[256],"target":5})",
        "[1,2,3]",
        "5",
        "{}",
        // repeated and escaped keys: the last value counts
        R"({"audioData":[1,2],"audioData":"x",)" + kRest + "}",
        R"({"audioData":"x","audioData":[3,4],)" + kRest + "}",
        R"({"audioData":[256],"audioData":[5],)" + kRest + "}",
        R"({"audio\u0044ata":[9],)" + kRest + "}",
        // a nested "audioData" is just another value; strings may hold anything
        R"({"x":{"audioData":[300]},"y":"]\"[,{","audioData":[1],)" + kRest + "}",
        R"({"target":"t\"ext","language":"\u00e9n","outputLanguage":"","audioData":[4]})",
        R"({"audioData":[1],"extra":[1,{"a":null}],)" + kRest + "}",
    };
    // Each text is read three ways; both fast readers must match the tree, not merely each other.
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 120));
        const auto expected = through_tree(text);
        EXPECT_EQ(as_reading(read_args(kCommand, text)), expected);
        EXPECT_EQ(as_reading(read_args_exact(kCommand, text)), expected);
    }
}

// A spaced list is no compact list: the exact reader hands over its own
// buffer, sized by what it wrote (the size once depended on the compiler's
// argument order).
TEST(TranscribeArgs, SpacedListKeepsItsBytesThroughTheExactReader) {
    // Spaces inside the list mean it is not in compact form, so the exact reader decodes into a
    // buffer it sizes itself.
    const std::string text = R"({"audioData":[ 82 , 73 ],)" + kRest + "}";
    const Reading expected{true, {}, {82, 73}, "text", "en", ""};
    EXPECT_EQ(as_reading(read_args_exact(kCommand, text)), expected);
    EXPECT_EQ(as_reading(read_args(kCommand, text)), expected);
}

// Arguments with very many other keys (one of them repeated) read in time
// in proportion to their length, and as the tree reads them.
TEST(TranscribeArgs, ManyKeysAreReadInLinearTime) {
    std::string many;
    // 160000 distinct keys come before the known members, and k9 comes again at the end, so the
    // repeat is seen only after all of them.
    for (int i = 0; i < 160'000; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const std::string text = "{" + many + kRest + R"(,"audioData":[ 1 ],"k9":0})";
    const auto start = cpu_now();
    auto exact = as_reading(read_args_exact(kCommand, text));
    // The measured CPU time must stay under cpu_bound of three seconds.
    EXPECT_LT(cpu_now() - start, cpu_bound(std::chrono::seconds(3)));
    EXPECT_EQ(exact, (Reading{true, {}, {1}, "text", "en", ""}));
    EXPECT_EQ(exact, through_tree(text));
}

// Damaged texts near the plain form: whatever the damage, the answer is
// the tree's answer (or its error text, positions included).
TEST(TranscribeArgs, DamagedTextsStillReadAsTheTreeWould) {
    // A fixed seed makes every run damage the same texts, so a failure repeats.
    std::mt19937 random(20240501);
    // Characters that can break or alter list syntax, numbers, strings, escapes and key letters.
    const std::string alphabet = "0123456789,[]{}\" :-.e\n\\aD";
    const std::string base = R"({"audioData":[12,0,255,7,100,33,8],)" + kRest + "}";
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        // One to three edits per round, each a replace, an insert or an erase at a random place.
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                default:
                    text.erase(at, 1);
                    break;
            }
        }
        SCOPED_TRACE(text);
        // Only read_args is checked here; ASSERT stops at the first mismatch, so the trace shows
        // that text.
        ASSERT_EQ(as_reading(read_args(kCommand, text)), through_tree(text));
    }
}

TEST(TranscribeArgs, LongListsOfEveryFormAreDecodedExactly) {
    std::mt19937 random(7);
    // 300001 random bytes, written in three layouts.
    std::vector<std::uint8_t> bytes(300'001);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    struct Case {
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases{
        {"compact", R"({"audioData":)" + list_text(bytes) + "," + kRest + "}"},
        {"spaced", R"({"audioData":)" + list_text(bytes, ", ") + "," + kRest + "}"},
        {"list last", "{" + kRest + R"(,"audioData":)" + list_text(bytes) + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fast = read_args(kCommand, c.text);
        ASSERT_TRUE(fast) << fast.error().message;
        ASSERT_EQ(fast->audio_data.size(), bytes.size());
        // The bytes are compared with the reader's buffer directly, and then the exact reader must
        // match the fast one.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), fast->audio_data.data()));
        EXPECT_EQ(fast->target, "text");
        EXPECT_EQ(fast->language, "en");
        EXPECT_EQ(as_reading(read_args_exact(kCommand, c.text)), as_reading(fast));
    }

    // After a long list has been decoded, a fault further on is still
    // reported at its place in the text as sent.
    const std::vector<std::string> faulty{
        R"({"audioData":)" + list_text(bytes) + R"(,"target":"text" "language":"en","outputLanguage":""})",
        R"({"audioData":)" + list_text(bytes) + "," + kRest + "}\n\n}",
        R"({"audioData":)" + list_text(bytes) + R"(,"target":"text","language":"en","outputLanguage":""})" +
            std::string(1, '\x01'),
    };
    for (const auto& text : faulty) {
        const auto expected = through_tree(text);
        ASSERT_FALSE(expected.ok);
        EXPECT_EQ(as_reading(read_args(kCommand, text)), expected);
    }

    // A bad value far into a long list is found, and the texts agree.
    auto text = R"({"audioData":)" + list_text(bytes) + "," + kRest + "}";
    // rfind finds the last ",255," in the list; skipping its comma and replacing three characters
    // turns that value into 256, near the end of the list.
    text.replace(text.rfind(",255,") + 1, 3, "256");
    EXPECT_EQ(as_reading(read_args(kCommand, text)).error,
              "invalid args `audioData` for command `transcribe_audio`: invalid value: integer `256`, expected u8");
}

}  // namespace
}  // namespace korvala::testing
