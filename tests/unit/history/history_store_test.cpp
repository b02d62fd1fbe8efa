/*
 * Tests the in-memory history. HistoryStore keeps the newest entries up to a limit. It drops
 * oversized images, and oversized audio unless the run failed, and keeps all recordings together
 * within a byte budget by dropping the oldest first. The file also checks the 200-character
 * preview, the JSON form of an entry, the clock, and record_action_run, which reads the shared
 * settings, adds an entry to a SharedHistory and emits a refresh event. Warnings are checked
 * through LogCapture, and entries come back newest first.
 */
#include <gtest/gtest.h>

#include <limits>

#include "doubles/log_capture.hpp"
#include "doubles/recording_event_sink.hpp"
#include "infrastructure/history/record_action_run.hpp"

namespace korvala::history {
namespace {

using testing::LogCapture;
using testing::RecordingEventSink;

// Only the id and a success status are set. Status matters because a failed run keeps oversized
// audio.
HistoryEntry entry_named(std::string id) {
    HistoryEntry e;
    e.action_id = std::move(id);
    e.status = "success";
    return e;
}

std::vector<std::string> ids_of(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.action_id);
    return out;
}

// Adding 16 entries to a limit of 15 drops the oldest, "1". The count asked for caps the result,
// asking for more than stored returns everything, a limit of 0 keeps nothing, and asking for 0
// returns nothing.
TEST(HistoryStore, KeepsTheNewestEntriesUpToItsLimit) {
    struct Case {
        std::uint64_t max_entries;
        int added;
        std::uint64_t asked;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases{
        {15, 16, 15, {"16", "15", "14", "13", "12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2"}},
        {15, 15, 5, {"15", "14", "13", "12", "11"}},
        {15, 15, 30, {"15", "14", "13", "12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}},
        {3, 2, 3, {"2", "1"}},
        {3, 5, 0, {}},
        {0, 4, 10, {}},
        {1, 3, 10, {"3"}},
    };
    for (const auto& c : cases) {
        HistoryStore store(c.max_entries);
        for (int i = 1; i <= c.added; ++i) store.add(entry_named(std::to_string(i)));
        EXPECT_EQ(ids_of(store.entries(c.asked)), c.expected) << c.max_entries << "/" << c.added << "/" << c.asked;
        EXPECT_LE(store.size(), c.max_entries);
    }
}

TEST(HistoryStore, LargestLimitCostsNothingUpFront) {
    // The limit is the largest 32-bit value, yet size starts at 0 and grows one entry at a time.
    // Asking for the largest 64-bit count still returns the newest entry first.
    HistoryStore store(std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(store.size(), 0u);
    for (int i = 0; i < 1000; ++i) store.add(entry_named(std::to_string(i)));
    EXPECT_EQ(store.size(), 1000u);
    EXPECT_EQ(store.entries(std::numeric_limits<std::uint64_t>::max()).front().action_id, "999");
}

// A failed run's recording stays whatever its size: it may be all the user
// has of what was said.
TEST(HistoryStore, DropsOnlyOversizedAttachments) {
    struct Case {
        std::size_t image;
        std::size_t audio;
        bool image_kept;
        bool audio_kept;
        std::vector<std::string> warnings;
        std::string status = "success";
    };
    // The limit is 5,000,000 bytes inclusive, and one byte more drops the attachment with a
    // warning naming its size. With both too large, the image warning comes before the audio one.
    // A status of "error" keeps audio of any size, while the image limit still applies.
    std::vector<Case> cases{
        {5'000'000, 5'000'000, true, true, {}},
        {5'000'001, 10, false, true, {"Image too large for history (5000001 bytes), skipping"}},
        {10, 5'000'001, true, false, {"Audio too large for history (5000001 bytes), skipping"}},
        {6'000'000,
         7'000'000,
         false,
         false,
         {"Image too large for history (6000000 bytes), skipping",
          "Audio too large for history (7000000 bytes), skipping"}},
        {10, 7'000'000, true, true, {}, "error"},
        {6'000'000, 7'000'000, false, true, {"Image too large for history (6000000 bytes), skipping"}, "error"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        HistoryStore store(5);
        auto e = entry_named("a");
        e.status = c.status;
        e.image_base64 = std::string(c.image, 'i');
        e.audio_base64 = std::string(c.audio, 'a');
        store.add(e);
        auto stored = store.entries(5);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].image_base64.has_value(), c.image_kept) << c.image;
        EXPECT_EQ(stored[0].audio_base64.has_value(), c.audio_kept) << c.audio << " " << c.status;
        EXPECT_EQ(stored[0].action_id, "a");
        EXPECT_EQ(log.at(spdlog::level::warn), c.warnings);
    }
}

// All recordings together stay within their budget of base64: the oldest
// entries lose theirs first (the entries stay), the newest always keeps its
// own, and images do not count. Sizes and budget are the real ones over 1000.
TEST(HistoryStore, KeepsRecordingsWithinTheirBudgetDroppingTheOldestFirst) {
    // The test budget is the real 33,554,432 divided by 1000. The first case fits exactly: six
    // recordings of 5000 plus 3554 make 33,554.
    static_assert(kMaxRecordingBytes == 33'554'432);
    constexpr std::size_t kBudget = 33'554;
    constexpr std::size_t K = 1'000;
    struct Case {
        std::string name;
        std::uint64_t max_entries;
        std::vector<std::size_t> audio;  // added oldest first; 0: no recording
        std::vector<bool> kept;          // newest first
        std::vector<std::size_t> dropped;
    };
    // In "several at once", 2000+2000+5×5000+4500+3000 make 36,500. Dropping the oldest 2000
    // leaves 34,500, still over, so the next 2000 goes too, leaving 32,500. With a limit of 3,
    // only three entries of 5000 remain, 15,000 bytes, so nothing is dropped.
    const std::vector<Case> cases{
        {"at the budget", 15, {5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 3'554},
         {true, true, true, true, true, true, true}, {}},
        {"one byte over", 15, {5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 3'555},
         {true, true, true, true, true, true, false}, {5 * K}},
        {"oldest first, even a small one", 15, {1 * K, 5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 3 * K},
         {true, true, true, true, true, true, true, false}, {1 * K}},
        {"entries without recordings stay as they are", 15, {5 * K, 0, 5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 0, 5 * K},
         {true, false, true, true, true, true, true, false, false}, {5 * K}},
        {"several at once for the newest", 15, {2 * K, 2 * K, 5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 4'500, 3 * K},
         {true, true, true, true, true, true, true, false, false}, {2 * K, 2 * K}},
        {"entries trimmed by the limit give their share back", 3, {5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 5 * K, 5 * K},
         {true, true, true}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        HistoryStore store(c.max_entries, kBudget);
        for (std::size_t i = 0; i < c.audio.size(); ++i) {
            auto e = entry_named(std::to_string(i));
            // Only the newest entry gets a 5000-byte image. It would push the "at the budget" case
            // over if images counted.
            if (i + 1 == c.audio.size()) e.image_base64 = std::string(5 * K, 'i');
            if (c.audio[i]) e.audio_base64 = std::string(c.audio[i], 'a');
            store.add(std::move(e));
        }
        std::vector<bool> kept;
        auto entries = store.entries(c.max_entries);
        // Collected newest first, matching the order of kept.
        for (const auto& e : entries) kept.push_back(e.audio_base64.has_value());
        EXPECT_EQ(kept, c.kept);
        EXPECT_TRUE(entries.front().image_base64.has_value());
        std::vector<std::string> warnings;
        // One warning is expected for each dropped recording, in the order they were dropped.
        for (auto size : c.dropped)
            warnings.push_back("Recordings in history over 33554 bytes, dropping an older one (" +
                               std::to_string(size) + " bytes)");
        EXPECT_EQ(log.at(spdlog::level::warn), warnings);
    }
}

TEST(HistoryPreview, CutsAfterTwoHundredCharactersOnABoundary) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // mixed has 150 characters, alternating "a" with 75 euro signs, and fits whole. Doubled to 300
    // characters, it is cut to mixed plus the next 50 characters, counting characters rather than
    // bytes.
    std::string euro = "\xE2\x82\xAC";  // one character, three bytes
    std::string mixed;
    for (int i = 0; i < 150; ++i) mixed += i % 2 ? euro : "a";
    std::string mixed_expected;
    for (int i = 0; i < 150; ++i) mixed_expected += i % 2 ? euro : "a";
    std::string long_mixed = mixed + mixed;
    std::string long_expected = mixed;
    for (int i = 0; i < 50; ++i) long_expected += i % 2 ? euro : "a";
    std::vector<Case> cases{
        {"", ""},
        {"short", "short"},
        {std::string(200, 'x'), std::string(200, 'x')},
        {std::string(201, 'x'), std::string(200, 'x')},
        {mixed, mixed_expected},
        {long_mixed, long_expected},
        {std::string(300, 'x') + euro, std::string(200, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(preview(c.input), c.expected) << c.input.size();
}

TEST(HistoryEntryJson, LeavesOutAbsentAttachments) {
    // Absent attachments are left out entirely rather than written as null. The first one given is
    // written after status.
    HistoryEntry e{"a1", "Name", 1700000000.5, 1.0, "in", "out", "local", "success", std::nullopt, std::nullopt};
    EXPECT_EQ(json::to_compact(e),
              R"({"action_id":"a1","action_name":"Name","timestamp":1700000000.5,"duration":1.0,)"
              R"("input_preview":"in","output_preview":"out","model_id":"local","status":"success"})");
    e.audio_base64 = "UklGRg==";
    EXPECT_NE(json::to_compact(e).find(R"("status":"success","audio_base64":"UklGRg=="})"), std::string::npos);
}

TEST(HistoryClock, GivesSecondsWithAFraction) {
    double before = now_epoch_seconds();
    // A value above 1.6e9 shows the clock counts seconds since the Unix epoch rather than
    // milliseconds.
    EXPECT_GT(before, 1.6e9);
    EXPECT_GE(now_epoch_seconds(), before);
}

// Shares default settings, a history limited to 15 entries, a sink that records events, and a
// default action across each test's cases.
struct RecordFixture : ::testing::Test {
    settings::SharedSettings settings;
    SharedHistory history{15};
    RecordingEventSink events;
    domain::ActionDefinition action;
};

TEST_F(RecordFixture, RecordsTheRunAndAsksForARefresh) {
    struct Case {
        std::optional<std::string> custom_name;
        std::optional<std::string> llm_connection;
        std::string name;
        std::string model;
    };
    // The name is custom_name whenever it is set, even when empty, and display_key otherwise. The
    // model is the LLM connection id when set, and "local" otherwise.
    std::vector<Case> cases{
        {std::nullopt, std::nullopt, "label.quick_prompts", "local"},
        {std::string(""), std::string("conn-1"), "", "conn-1"},
        {std::string("Mine"), std::nullopt, "Mine", "local"},
    };
    for (const auto& c : cases) {
        action.id = "__quick_prompt__";
        action.display_key = "label.quick_prompts";
        action.custom_name = c.custom_name;
        action.llm_connection_id = c.llm_connection;
        // The events are cleared because the fixture's sink is reused across cases, and each case
        // must see exactly one refresh.
        events.clear();
        double before = now_epoch_seconds();
        record_action_run(settings, history, events, action,
                          {std::string(250, 'i'), "answer", 1.25, "success", std::string("img"), std::nullopt});
        auto newest = history.store.entries(1).at(0);
        EXPECT_EQ(newest.action_id, "__quick_prompt__");
        EXPECT_EQ(newest.action_name, c.name);
        EXPECT_EQ(newest.model_id, c.model);
        // The 250-character input is stored as its 200-character preview.
        EXPECT_EQ(newest.input_preview, std::string(200, 'i'));
        EXPECT_EQ(newest.output_preview, "answer");
        EXPECT_EQ(newest.duration, 1.25);
        EXPECT_EQ(newest.status, "success");
        EXPECT_EQ(newest.image_base64, "img");
        EXPECT_FALSE(newest.audio_base64);
        EXPECT_GE(newest.timestamp, before);
        auto refreshes = events.named("refresh");
        ASSERT_EQ(refreshes.size(), 1u);
        // The refresh carries an empty string as payload and no label.
        EXPECT_EQ(refreshes[0].payload, nlohmann::json(""));
        EXPECT_FALSE(refreshes[0].label);
    }
}

TEST_F(RecordFixture, DisabledHistoryRecordsNothingAndStaysQuiet) {
    history.store.add(entry_named("kept"));
    // With history disabled, the existing entry stays as it was and no event is emitted.
    settings.document.history.enabled = false;
    record_action_run(settings, history, events, action, {"in", "out", 0.1, "error", std::nullopt, std::nullopt});
    EXPECT_EQ(ids_of(history.store.entries(15)), std::vector<std::string>{"kept"});
    EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace korvala::history
