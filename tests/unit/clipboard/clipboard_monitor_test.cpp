/*
 * Tests snapshot-taking and the background ClipboardMonitor. take_snapshot is checked for which
 * content type wins, how previews and counts are formed, and its JSON form. The monitor tests run
 * against an in-memory board and a gated board whose reads block, using eventually to wait for
 * state. They time start and stop to show that neither waits on a slow read, that changes within
 * one poll yield one event, and that stopping abandons a pending read.
 */
#include <condition_variable>

#include <glib.h>
#include <gtest/gtest.h>

#include "doubles/log_capture.hpp"
#include "doubles/memory_clipboard.hpp"
#include "doubles/recording_event_sink.hpp"
#include "infrastructure/clipboard/clipboard_monitor.hpp"
#include "infrastructure/clipboard/image_codec.hpp"
#include "support/test_support.hpp"

namespace korvala::clipboard_monitor {
namespace {

using namespace std::chrono_literals;
using clipboard::ClipboardImage;

// A solid width × height RGBA image of 0x7F bytes, encoded as PNG to serve as clipboard image
// bytes.
std::string png(std::uint32_t width, std::uint32_t height) {
    ClipboardImage image{width, height, std::string(std::size_t{width} * height * 4, '\x7f')};
    return clipboard::encode_png(image).value();
}

// The image inside a "data:image/png;base64," preview.
ClipboardImage preview_image(const std::string& preview) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(preview.substr(0, prefix.size()), prefix);
    gsize size = 0;
    // GLib allocates the decoded bytes; they are copied into a string before g_free releases them.
    guchar* bytes = g_base64_decode(preview.substr(prefix.size()).c_str(), &size);
    std::string file(reinterpret_cast<char*>(bytes), size);
    g_free(bytes);
    return clipboard::decode_image(file).value();
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Another program's clipboard that takes its time: reads wait until the
// test opens the gate, or give up when their stop is requested.
class GatedClipboard final : public platform::ClipboardBackend {
public:
    explicit GatedClipboard(std::string text) { board_.set_text_as_other_app(std::move(text)); }

    platform::ClipboardResult<std::optional<std::string>> read_text(std::stop_token stop = {}) override {
        // A read stopped before the gate opens returns an empty result instead of the board's
        // contents.
        if (!pass(stop)) return std::optional<std::string>();
        return board_.read_text();
    }
    platform::ClipboardResult<std::optional<std::string>> read_image(std::stop_token stop = {}) override {
        if (!pass(stop)) return std::optional<std::string>();
        return board_.read_image();
    }
    // Writes and the change count go straight to the inner board and are never gated.
    platform::ClipboardResult<void> write_text(const std::string& text) override { return board_.write_text(text); }
    platform::ClipboardResult<void> write_image_file(const std::string& file) override {
        return board_.write_image_file(file);
    }
    std::uint64_t change_count() override { return board_.change_count(); }
    void hand_over() override {}

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        gate_.notify_all();
    }
    bool reading() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    // waiting_ counts the readers blocked here so that reading() can report them. The stop-token
    // overload of wait returns the predicate's value, which is false when the stop arrives before
    // open().
    bool pass(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        bool passed = gate_.wait(lock, stop, [this] { return open_; });
        --waiting_;
        return passed;
    }

    testing::MemoryClipboard board_;
    std::mutex mutex_;
    std::condition_variable_any gate_;
    // Set by open() and never cleared, so every later read passes at once.
    bool open_ = false;
    int waiting_ = 0;
};

TEST(ClipboardSnapshotTest, DescribesAudioImageTextOrNothing) {
    testing::TempDir dir;
    const std::string memo = (dir.path() / "memo.WAV").string();
    testing::write_file(memo, "RIFF");
    const std::string ascii(500, 'a');
    std::string two_byte;
    for (int i = 0; i < 10; ++i) two_byte += "ä";

    struct Case {
        std::string name;
        std::optional<std::string> text;
        std::optional<std::string> image;
        ClipboardSnapshot expected;  // an image's preview is checked apart
    };
    // The precedence shown here is an existing audio file, then a decodable image, then text, else
    // empty. Audio previews give the file name, and text previews stop at 200 characters.
    // char_count counts bytes, so ten "ä" give 20, and the missing path gives memo.size() + 4 for
    // ".wav".
    const std::vector<Case> cases{
        {"audio file", memo, std::nullopt, {"audio", "memo.WAV", std::nullopt}},
        {"missing audio file", memo + ".wav", std::nullopt, {"text", memo + ".wav", memo.size() + 4}},
        {"audio path beats image", memo, png(4, 4), {"audio", "memo.WAV", std::nullopt}},
        {"image beats other text", std::string("words"), png(4, 4), {"image", std::nullopt, std::nullopt}},
        {"long ascii", ascii, std::nullopt, {"text", std::string(200, 'a'), 500}},
        {"two-byte characters", two_byte, std::nullopt, {"text", two_byte, 20}},
        {"undecodable image and no text", std::nullopt, std::string("junk"), {"empty", std::nullopt, std::nullopt}},
        {"nothing", std::nullopt, std::nullopt, {"empty", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MemoryClipboard board;
        board.set_contents_as_other_app(c.text, c.image);
        auto snapshot = take_snapshot(board);
        // An image preview is an encoded data URI, so only its decoded width and the absent count
        // are compared.
        if (c.expected.content_type == "image") {
            EXPECT_EQ(snapshot.content_type, "image");
            ASSERT_TRUE(snapshot.preview);
            EXPECT_EQ(preview_image(*snapshot.preview).width, 4u);
            EXPECT_FALSE(snapshot.char_count);
        } else {
            EXPECT_EQ(snapshot, c.expected);
        }
    }
}

TEST(ClipboardSnapshotTest, PreviewOfUnicodeCountsCharactersNotBytes) {
    testing::MemoryClipboard board;
    std::string text;
    for (int i = 0; i < 250; ++i) text += "€";
    board.set_text_as_other_app(text);
    auto snapshot = take_snapshot(board);
    // 250 euro signs of 3 bytes each: the preview keeps the first 200 characters, which is 600
    // bytes, and char_count is the 750-byte length.
    EXPECT_EQ(snapshot.preview, text.substr(0, 200 * 3));
    EXPECT_EQ(snapshot.char_count, 750u);
}

TEST(ClipboardSnapshotTest, ImagePreviewFitsIn120By80KeepingItsShape) {
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> cases{
        {600, 200, 120, 40}, {200, 400, 40, 80}, {1000, 1000, 80, 80}, {30, 20, 30, 20}, {1000, 1, 120, 1}};
    for (const auto& [width, height, thumb_width, thumb_height] : cases) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        testing::MemoryClipboard board;
        board.set_image_as_other_app(png(width, height));
        auto snapshot = take_snapshot(board);
        ASSERT_EQ(snapshot.content_type, "image");
        auto image = preview_image(*snapshot.preview);
        EXPECT_EQ(image.width, thumb_width);
        EXPECT_EQ(image.height, thumb_height);
    }
}

TEST(ClipboardSnapshotTest, JsonLeavesOutWhatIsNone) {
    // Fields holding nullopt are left out, and a default snapshot is "empty".
    EXPECT_EQ(json::dump_compact(to_json({})), R"({"content_type":"empty"})");
    EXPECT_EQ(json::dump_compact(to_json({"text", "hi", 2})),
              R"({"content_type":"text","preview":"hi","char_count":2})");
    EXPECT_EQ(json::dump_compact(to_json({"audio", "a.mp3", std::nullopt})),
              R"({"content_type":"audio","preview":"a.mp3"})");
}

TEST(ClipboardMonitorTest, SnapshotsAtStartAndEmitsOnceForChangesWithinOnePoll) {
    testing::LogCapture log;
    auto board = std::make_shared<testing::MemoryClipboard>();
    auto events = std::make_shared<testing::RecordingEventSink>();
    board->set_text_as_other_app("first");
    {
        // The third argument is 200 ms; the test first waits for the snapshot of the initial text.
        ClipboardMonitor monitor(board, events, 200ms);
        monitor.start();
        ASSERT_TRUE(eventually([&] { return monitor.snapshot() == ClipboardSnapshot{"text", "first", 5}; }));
        // One event at most, when this test saw the stand-in before the first snapshot.
        const std::size_t at_start = events->named("clipboard-changed").size();
        EXPECT_LE(at_start, 1u);

        board->set_text_as_other_app("second");
        board->set_text_as_other_app("third!");
        // Both changes are made back to back, so only one more event is expected, and 500 ms
        // leaves room for a poll to see them.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(events->named("clipboard-changed").size(), at_start + 1);
        // The event itself carries an empty payload; the new content is read from snapshot().
        EXPECT_EQ(events->events().at(0).payload, empty_payload());
        EXPECT_EQ(monitor.snapshot(), (ClipboardSnapshot{"text", "third!", 6}));

        // Clearing both text and image yields one more event and the default, empty snapshot.
        board->set_contents_as_other_app(std::nullopt, std::nullopt);
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(events->named("clipboard-changed").size(), at_start + 2);
        EXPECT_EQ(monitor.snapshot(), ClipboardSnapshot{});
    }
    // Leaving the scope destroys the monitor, which logs its stop after the start line.
    auto info = log.at(spdlog::level::info);
    EXPECT_EQ(info, (std::vector<std::string>{"ClipboardMonitor started", "ClipboardMonitor stopped"}));
}

TEST(ClipboardMonitorTest, StopDoesNotWaitOutTheSecond) {
    auto board = std::make_shared<testing::MemoryClipboard>();
    ClipboardMonitor monitor(board, std::make_shared<testing::RecordingEventSink>());
    monitor.start();
    std::this_thread::sleep_for(50ms);
    auto before = std::chrono::steady_clock::now();
    monitor.stop();
    // stop returns within 500 ms instead of waiting for the next poll.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    monitor.stop();  // a second stop is harmless
}

// A slow owner neither holds up start() (the setup's thread) nor stop();
// a preview asked for meanwhile is "empty" and is followed by
// "clipboard-changed" once the first snapshot says otherwise.
TEST(ClipboardMonitorTest, FirstSnapshotIsTakenOnItsOwnThreadAndStopInterruptsTheRead) {
    {
        auto board = std::make_shared<GatedClipboard>("slow text");
        auto events = std::make_shared<testing::RecordingEventSink>();
        ClipboardMonitor monitor(board, events, 200ms);
        auto before = std::chrono::steady_clock::now();
        monitor.start();
        // start() returns while the first read is still blocked at the gate.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
        ASSERT_TRUE(eventually([&] { return board->reading(); }));
        // Until that first read completes, the snapshot stays the default, empty one.
        EXPECT_EQ(monitor.snapshot(), ClipboardSnapshot{});
        board->open();
        // Opening the gate lets the first snapshot finish; it differs from the empty one, so it
        // emits exactly one event.
        ASSERT_TRUE(eventually([&] { return !events->named("clipboard-changed").empty(); }));
        EXPECT_EQ(monitor.snapshot(), (ClipboardSnapshot{"text", "slow text", 9}));
        EXPECT_EQ(events->named("clipboard-changed").size(), 1u);
    }
    {
        auto board = std::make_shared<GatedClipboard>("never read");
        auto events = std::make_shared<testing::RecordingEventSink>();
        ClipboardMonitor monitor(board, events, 200ms);
        monitor.start();
        ASSERT_TRUE(eventually([&] { return board->reading(); }));
        auto before = std::chrono::steady_clock::now();
        // stop() interrupts the blocked read through its stop token instead of waiting for the
        // gate; afterwards no reader remains and nothing has been emitted.
        monitor.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
        EXPECT_FALSE(board->reading());
        EXPECT_EQ(monitor.snapshot(), ClipboardSnapshot{});
        EXPECT_TRUE(events->named("clipboard-changed").empty());
    }
}

}  // namespace
}  // namespace korvala::clipboard_monitor
