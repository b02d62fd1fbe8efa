/*
 * Checks, against a live X server, that image bytes another client puts on CLIPBOARD through xclip
 * are refused as images and do not drive memory up. The first test starts a ClipboardMonitor and
 * copies a decompression bomb. It waits for the monitor's clipboard-changed event, then checks
 * that the raw bytes still read back unchanged while every image path returns nothing, and that
 * peak resident memory grew by less than 300 MiB. The second test walks a table of bytes and
 * offered types and expects an image only where the bytes match the type, with each pair of reads
 * finishing within two seconds.
 */
#include <gtest/gtest.h>

#include <thread>

#include "application/pipeline.hpp"
#include "doubles/image_bombs.hpp"
#include "doubles/recording_event_sink.hpp"
#include "infrastructure/clipboard/clipboard.hpp"
#include "infrastructure/clipboard/clipboard_monitor.hpp"
#include "platform/x11/x11_platform.hpp"
#include "support/peak_memory.hpp"
#include "x11_test_support.hpp"

namespace korvala::x11_testing {
namespace {

// Another program offers a 64 KB PNG that claims 23000x23000 pixels: the
// monitor and the pipeline see no image, and memory stays where it was.
TEST(X11ImageBomb, AnotherProgramsBombIsNoImageAndCostsNoMemory) {
    if (!have_display()) GTEST_SKIP() << "needs an X server";
    platform::x11::initialize();
    keep_server_alive();
    auto board = platform::x11::make_clipboard_backend();
    const std::string bomb = testing::png_bomb(23000, 23000);

    auto events = std::make_shared<testing::RecordingEventSink>();
    clipboard_monitor::ClipboardMonitor monitor(board, events);
    // Plain text goes on first, so the monitor starts from a known non-image state and the bomb's
    // arrival is a change it has to report.
    clipboard::write_text(*board, "before the bomb");
    monitor.start();
    // The peak is read after the monitor is running, so only growth after this point counts toward
    // the bound at the end.
    const std::size_t peak_before = testing::peak_resident_bytes();

    xclip_copy(bomb, "image/png");
    // Polls every 20 ms for at most 3 s; the expectation below fails if the event never comes.
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (events->named("clipboard-changed").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(events->named("clipboard-changed").empty()) << "the monitor is still decoding";
    EXPECT_EQ(monitor.snapshot().content_type, "empty");
    monitor.stop();

    // The outer optional says the read worked and the inner one says image bytes were offered;
    // both must be set and hold the bomb bytes untouched.
    auto offered = board->read_image();
    ASSERT_TRUE(offered && *offered);
    EXPECT_EQ(**offered, bomb);
    EXPECT_FALSE(application::pipeline::prepare_image(**offered));
    EXPECT_FALSE(clipboard::read_pasteboard_image(*board));
    // Passing a 2048x2048 Box still yields nothing.
    EXPECT_FALSE(clipboard::read_pasteboard_image(*board, {}, clipboard::Box{2048, 2048}));

    // std::size_t{300} << 20 is 300 * 1048576 = 314572800 bytes, while 23000 * 23000 pixels at
    // four bytes each would be 2116000000.
    EXPECT_LT(testing::peak_resident_bytes() - peak_before, std::size_t{300} << 20);
}

// Bytes whose leading bytes are not what the owner offered them as are
// never read as an image, whatever decoder would take them.
TEST(X11ImageBomb, AnImageIsReadOnlyWhenItsBytesAreOfTheOfferedType) {
    if (!have_display()) GTEST_SKIP() << "needs an X server";
    platform::x11::initialize();
    keep_server_alive();
    auto board = platform::x11::make_clipboard_backend();
    // One pixel as four bytes, encoded to a real PNG so the first case has bytes that are what
    // they are offered as.
    clipboard::ClipboardImage dot{1, 1, std::string("\x10\x20\x30\xff", 4)};
    const std::string png = clipboard::encode_png(dot).value();

    struct Case {
        const char* name;
        std::string bytes;
        const char* offered_as;
        bool read;
    };
    // Only the first case's bytes begin as a PNG; the SVG, the icon container wrapping a PNG bomb
    // and the GIF header are all offered as image/png, so each must come back as no image.
    const std::vector<Case> cases{
        {"PNG as image/png", png, "image/png", true},
        {"SVG as image/png", testing::svg_blur(8000, 400), "image/png", false},
        {"icon file around a PNG as image/png", testing::icns_holding(testing::png_bomb(20000, 20000)), "image/png",
         false},
        {"GIF as image/png", testing::gif_header(16, 16), "image/png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xclip_copy(c.bytes, c.offered_as);
        auto started = std::chrono::steady_clock::now();
        auto offered = board->read_image();
        // The read itself must succeed in every case; only the inner value depends on whether the
        // bytes match the offered type.
        ASSERT_TRUE(offered);
        EXPECT_EQ(offered->has_value(), c.read);
        EXPECT_EQ(clipboard::read_pasteboard_image(*board).has_value(), c.read);
        // Both reads together must finish within 2 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
}

}  // namespace
}  // namespace korvala::x11_testing
