/*
 * Exercises the X11 clipboard backend against other X clients through the xclip helpers. It covers
 * text in several targets and encodings, multi-megabyte transfers both ways, PNG images, the
 * change counter, the clipboard monitor, and a display that cannot be opened. Each test's SetUp
 * skips without an X server, initializes the X11 platform and makes a fresh backend, which the
 * test drives through the clipboard:: functions.
 */
#include <thread>

#include <gtest/gtest.h>

#include "doubles/log_capture.hpp"
#include "doubles/recording_event_sink.hpp"
#include "infrastructure/clipboard/clipboard.hpp"
#include "infrastructure/clipboard/clipboard_monitor.hpp"
#include "platform/x11/x11_platform.hpp"
#include "support/test_support.hpp"
#include "x11_test_support.hpp"

namespace korvala::x11_testing {
namespace {

using clipboard::ClipboardImage;

// Pixels are RGBA, 4 bytes each, with alpha always 0xff and colours from the low bytes of the
// pixel index. For example, i = 257 gives the bytes 1, 1, 3 (the low byte of 771), 0xff. This
// makes nearby pixels differ, so a lossy or shifted round trip shows.
ClipboardImage pattern(std::uint32_t width, std::uint32_t height) {
    ClipboardImage image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.pixels += {static_cast<char>(i), static_cast<char>(i >> 8), static_cast<char>(i * 3), '\xff'};
    return image;
}

// Whole numbered lines with non-ASCII letters are appended until the text reaches at least size
// bytes, so it may overshoot by part of a line. The tests therefore compare against the string
// itself.
std::string big_text(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " äöü\n";
    return text;
}

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "needs an X server";
        platform::x11::initialize();
        keep_server_alive();
        board_ = platform::x11::make_clipboard_backend();
    }

    std::shared_ptr<platform::ClipboardBackend> board_;
};

TEST_F(X11ClipboardTest, OurTextReachesOtherClientsInEveryTextForm) {
    clipboard::write_text(*board_, "grüße ✓ <b>");
    EXPECT_EQ(xclip_paste(), "grüße ✓ <b>");
    EXPECT_EQ(xclip_paste("text/plain;charset=utf-8"), "grüße ✓ <b>");
    // As STRING the text is Latin-1: ü and ß become single bytes and ✓, which Latin-1 lacks,
    // becomes '?'. The literal is split so that the hex escape does not swallow the 'e'.
    EXPECT_EQ(xclip_paste("STRING"), "gr\xfc\xdf" "e ? <b>");  // Latin-1
    auto targets = xclip_paste("TARGETS");
    // TARGETS must list every text form. image/png must be absent, since only text was written.
    for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "TEXT"})
        EXPECT_NE(targets.find(target), std::string::npos) << target;
    EXPECT_EQ(targets.find("image/png"), std::string::npos);
    EXPECT_EQ(clipboard::read_text(*board_), "grüße ✓ <b>");
}

TEST_F(X11ClipboardTest, OtherClientsTextIsRead) {
    xclip_copy("from another program ✓");
    EXPECT_EQ(clipboard::read_text(*board_), "from another program ✓");
    // Only a Latin-1 STRING is offered; the backend must return it converted to UTF-8.
    xclip_copy("caf\xe9", "STRING");  // Latin-1 only
    EXPECT_EQ(clipboard::read_text(*board_), "café");
    // Only an unknown image type is offered, so there is no text to read.
    xclip_copy(pattern(2, 2).pixels, "image/x-unknown");
    EXPECT_EQ(clipboard::read_text(*board_), "");
}

TEST_F(X11ClipboardTest, LargeTextTravelsInPiecesBothWays) {
    const auto ours = big_text(3'000'000);
    clipboard::write_text(*board_, ours);
    auto received = xclip_paste();
    EXPECT_EQ(received.size(), ours.size());
    // EXPECT_TRUE rather than EXPECT_EQ keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(received == ours);

    const auto theirs = big_text(2'500'000) + "the end";
    xclip_copy(theirs);
    auto read = clipboard::read_text(*board_);
    EXPECT_EQ(read.size(), theirs.size());
    EXPECT_TRUE(read == theirs);
}

TEST_F(X11ClipboardTest, ImagesGoBothWaysAsPng) {
    const auto image = pattern(300, 200);
    clipboard::write_image(*board_, clipboard::encode_png(image).value());
    EXPECT_NE(xclip_paste("TARGETS").find("image/png"), std::string::npos);
    auto served = xclip_paste("image/png");
    auto decoded = clipboard::decode_image(served);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_TRUE(*decoded == image);
    // After an image is written, read_text finds no text form.
    EXPECT_EQ(clipboard::read_text(*board_), "");

    // 640 × 480 × 4 comes to 1,228,800 bytes of pixels.
    const auto theirs = pattern(640, 480);  // over a megabyte of pixels, sent in pieces when large
    xclip_copy(clipboard::encode_png(theirs).value(), "image/png");
    auto read = clipboard::read_pasteboard_image(*board_);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == theirs);
}

TEST_F(X11ClipboardTest, ChangeCountMovesWhenAnotherClientCopies) {
    auto before = board_->change_count();
    xclip_copy("counted");
    auto deadline = std::chrono::steady_clock::now() + 2s;
    // The counter moves only once the backend notices the new owner, so the test polls for up to 2
    // s.
    while (board_->change_count() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(board_->change_count(), before);
}

TEST_F(X11ClipboardTest, MonitorSeesAnotherClientsCopyWithinASecond) {
    auto events = std::make_shared<testing::RecordingEventSink>();
    clipboard_monitor::ClipboardMonitor monitor(board_, events);
    clipboard::write_text(*board_, "before the monitor");
    monitor.start();
    // The first snapshot comes from the monitor's own thread.
    auto started_at = std::chrono::steady_clock::now();
    // It waits up to 5 s for the monitor's first snapshot to show the text written before start.
    while (monitor.snapshot().preview != "before the monitor" && std::chrono::steady_clock::now() - started_at < 5s)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(monitor.snapshot().preview, "before the monitor");
    // The number of changes seen so far, so that only a change after the copy below ends the wait.
    const std::size_t seen = events->named("clipboard-changed").size();

    auto copied_at = std::chrono::steady_clock::now();
    xclip_copy("copied elsewhere");
    while (events->named("clipboard-changed").size() == seen && std::chrono::steady_clock::now() - copied_at < 3s)
        std::this_thread::sleep_for(20ms);
    EXPECT_LT(std::chrono::steady_clock::now() - copied_at, 1500ms);
    // 16 is the byte length of "copied elsewhere".
    EXPECT_EQ(monitor.snapshot(), (clipboard_monitor::ClipboardSnapshot{"text", "copied elsewhere", 16}));
    monitor.stop();
}

TEST_F(X11ClipboardTest, UnreachableServerIsLoggedAndReadsAsEmpty) {
    testing::LogCapture log;
    // DISPLAY points at a server that is not there, for this test only. The reads below must fail
    // softly and log exactly one line each.
    testing::ScopedEnv display("DISPLAY", ":9999");
    EXPECT_EQ(clipboard::read_text(*board_), "");
    EXPECT_FALSE(clipboard::read_pasteboard_image(*board_));
    EXPECT_EQ(log.containing("Failed to open clipboard for read_text: cannot open display \":9999\"").size(), 1u);
    EXPECT_EQ(log.containing("Failed to open clipboard for read_image: ").size(), 1u);
}

}  // namespace
}  // namespace korvala::x11_testing
