#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/json.hpp"

namespace korvala {
namespace {

// A request body of tens of megabytes is written once into a buffer of its
// exact size, with the same text the ordinary writer gives.
TEST(SizedDump, SameTextInOneBufferOfTheExactSize) {
    const std::string recording(12'000'001, 'Q');
    struct Case {
        std::string name;
        json::Json value;
    };
    const std::vector<Case> cases{
        {"a recording in a chat message",
         json::Json{{"model", "gpt-audio"},
                    {"messages",
                     {{{"role", "user"},
                       {"content",
                        {{{"type", "text"}, {"text", "Listen"}},
                         {{"type", "input_audio"}, {"input_audio", {{"data", recording}, {"format", "wav"}}}}}}}}},
                    {"temperature", 0.7},
                    {"stream", true}}},
        {"escapes, other scripts and bad UTF-8",
         json::Json{{"text", std::string(300'000, '"') + "\n\t\x01 gr\xc3\xbc\xc3\x9f\x65 \xe6\x97\xa5 \xff\xfe end"}}},
        {"small", json::Json{{"b", 1}, {"a", nullptr}}},
        {"empty object", json::Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = json::dump_compact_sized(c.value);
        EXPECT_TRUE(text == json::dump_compact(c.value));
        if (text.size() > 1000) {
            EXPECT_EQ(text.capacity(), text.size()) << "grown instead of sized up front";
        }
    }
}

}  // namespace
}  // namespace korvala
