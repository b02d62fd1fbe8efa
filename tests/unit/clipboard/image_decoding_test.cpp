#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "application/pipeline.hpp"
#include "domain/image_format.hpp"
#include "doubles/image_bombs.hpp"
#include "doubles/memory_clipboard.hpp"
#include "doubles/recording_event_sink.hpp"
#include "infrastructure/clipboard/clipboard_monitor.hpp"
#include "infrastructure/clipboard/gif_reader.hpp"
#include "infrastructure/clipboard/image_codec.hpp"
#include "infrastructure/clipboard/system_clipboard.hpp"
#include "support/cpu_time.hpp"
#include "support/peak_memory.hpp"

namespace korvala::clipboard {
namespace {

using namespace std::chrono_literals;
using testing::cpu_bound;
using testing::cpu_now;
using testing::peak_resident_bytes;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

// What the general loader makes of a GIF, as RGBA.
std::optional<ClipboardImage> loader_reads(const std::string& gif) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("gif", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(gif.data()), gif.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    std::optional<ClipboardImage> image;
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        image.emplace();
        image->width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
        image->height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        for (std::uint32_t y = 0; y < image->height; ++y)
            image->pixels.append(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(rgba)) + y * stride,
                                 image->width * 4);
        g_object_unref(rgba);
    }
    g_object_unref(loader);
    return image;
}

std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t colours, std::size_t period = 7) {
    std::vector<std::uint8_t> indexes(count);
    for (std::size_t i = 0; i < count; ++i) indexes[i] = static_cast<std::uint8_t>((i / period + i % 3) % colours);
    return indexes;
}

std::vector<std::uint8_t> palette(std::size_t colours) {
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < colours; ++i)
        for (std::size_t c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(i * 37 + c * 91 + 5));
    return rgb;
}

testing::GifSpec gif(std::uint16_t width, std::uint16_t height, std::uint8_t colours = 4) {
    testing::GifSpec spec;
    spec.screen_width = spec.width = width;
    spec.screen_height = spec.height = height;
    spec.global_colours = palette(colours);
    spec.indexes = pattern(std::size_t{width} * height, colours);
    return spec;
}

// The reader of our own is checked against the general loader, which the
// program used before for every GIF.
TEST(GifReader, ReadsTheFirstImageAsTheGeneralLoaderDoes) {
    std::vector<std::pair<std::string, testing::GifSpec>> cases;
    cases.emplace_back("plain codes", gif(5, 3));
    auto compressed = gif(61, 37);
    compressed.compress = true;
    cases.emplace_back("LZW strings", compressed);
    auto long_runs = gif(300, 200, 2);
    long_runs.indexes = pattern(300 * 200, 2, 5000);
    long_runs.compress = true;
    cases.emplace_back("a full code table", long_runs);
    auto full_palette = gif(40, 40, 255);
    full_palette.min_code_size = 8;
    full_palette.indexes = pattern(1600, 255, 1);
    full_palette.compress = true;
    cases.emplace_back("8-bit codes", full_palette);
    auto placed = gif(9, 7);
    placed.screen_width = 20;
    placed.screen_height = 15;
    placed.left = 6;
    placed.top = 5;
    placed.transparent = 1;
    cases.emplace_back("an image inside a larger screen, with a transparent colour", placed);
    auto interlaced = gif(7, 13);
    interlaced.interlaced = true;
    interlaced.compress = true;
    cases.emplace_back("interlaced rows", interlaced);
    auto local = gif(6, 6);
    local.local_colours = palette(8);
    local.local_colours[0] = 200;
    local.indexes = pattern(36, 8);
    cases.emplace_back("a local colour table", local);
    auto past_table = gif(6, 2, 2);
    past_table.indexes = {0, 1, 2, 3, 1, 0, 3, 3, 2, 2, 1, 0};
    cases.emplace_back("indexes past the colour table", past_table);
    auto cut = gif(30, 20);
    cut.compress = true;
    cut.cut_data_at = 40;
    cases.emplace_back("data that ends early", cut);

    for (const auto& [name, spec] : cases) {
        SCOPED_TRACE(name);
        const std::string file = testing::gif_of(spec);
        auto expected = loader_reads(file);
        ASSERT_TRUE(expected);
        auto ours = decode_image(file);
        ASSERT_TRUE(ours) << ours.error().message;
        EXPECT_EQ(ours->width, expected->width);
        EXPECT_EQ(ours->height, expected->height);
        EXPECT_TRUE(ours->pixels == expected->pixels);
    }
}

// 62 bytes claim an 8192x8192 screen: the loader held it at full size
// (256 MiB, a second of work and more); read at the size asked it costs
// neither. The work is counted in CPU time, which a busy machine does not
// stretch.
TEST(GifReader, ALargeScreenIsReadAtTheSizeAsked) {
    const std::string file = testing::gif_large_screen();
    EXPECT_EQ(file.size(), 62u);
    const std::size_t peak_before = peak_resident_bytes();
    const auto cpu_before = cpu_now();
    auto preview = decode_image_within(file, {120, 80});
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_EQ(preview->width, 80u);
    EXPECT_EQ(preview->height, 80u);
    auto for_a_model = decode_image_within(file, {2048, 2048});
    ASSERT_TRUE(for_a_model);
    EXPECT_EQ(for_a_model->width, 2048u);
    EXPECT_LT(cpu_now() - cpu_before, cpu_bound(1s));
    EXPECT_LT(peak_resident_bytes() - peak_before, 64 * kMiB);

    // A smaller size takes the nearest pixels: here the middle of each
    // 4x4 square of a checkerboard.
    auto checkers = gif(16, 16, 2);
    for (std::size_t i = 0; i < 256; ++i) checkers.indexes[i] = static_cast<std::uint8_t>((i / 4 + i / 64) % 2);
    auto full = decode_image(testing::gif_of(checkers)).value();
    auto small = decode_image_within(testing::gif_of(checkers), {4, 4}).value();
    ASSERT_EQ(small.width, 4u);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(small.pixels.substr((y * 4 + x) * 4, 4),
                      full.pixels.substr(((y * 4 + 2) * 16 + x * 4 + 2) * 4, 4));

    // The limit of pixels holds for the image as for the screen.
    auto wide = gif(16, 16);
    wide.width = 65535;
    wide.height = 2000;
    EXPECT_EQ(decode_image(testing::gif_of(wide)).error().message,
              "image of 65535x2000 pixels is larger than 64 megapixels");
}

TEST(JpegScans, AreFoundByWalkingSegmentsNotBySearchingBytes) {
    const std::string sos = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    // Coded data with a stuffed 0xFF, restart markers and a fill byte.
    const std::string coded = std::string("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xFF\xD1\x78", 11);
    const std::string app = std::string("\xFF\xE1\x00\x06", 4) + "\xFF\xDA\xFF\xDA";
    const std::string soi = "\xFF\xD8";
    // The long file with one stray byte before its first scan: a decoder
    // steps over it and decodes every scan.
    std::string long_file = testing::jpeg_repeated_scans(64, 64, 500);
    long_file.insert(long_file.find("\xFF\xDA"), 1, '\0');
    struct Case {
        const char* name;
        std::string file;
        std::size_t scans;
    };
    const std::vector<Case> cases{
        {"scan markers inside another segment", soi + app + sos + coded + "\xFF\xD9", 1},
        {"markers inside coded data", soi + sos + coded + sos + coded + "\xFF\xD9", 2},
        {"nothing after the end of the image", soi + sos + coded + "\xFF\xD9" + sos + sos, 1},
        {"a file cut inside a scan", soi + sos + coded + sos.substr(0, 5), 2},
        {"a repeated progressive scan", testing::jpeg_repeated_scans(64, 64, 6), 7},
        {"stray bytes and a stuffed zero between segments",
         soi + std::string("\x00\x12\xFF\xFF\x00", 5) + sos + coded + "\xFF\xD9", 1},
        {"a stray byte in a file of more scans than the limit", long_file, 101},
        {"a segment length too short to hold itself", soi + std::string("\xFF\xFE\x00\x00", 4) + sos + coded, 1},
        // A decoder in a scan with restarts looks past such a marker for the
        // next one, so what a length would skip is no hiding place.
        {"a reserved marker, which has no length", soi + sos + coded + std::string("\xFF\x02\x00\x20", 4) + sos + coded,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto offsets = image_format::jpeg_scan_offsets(c.file, 100);
        EXPECT_EQ(offsets.size(), c.scans);
        for (auto at : offsets) EXPECT_EQ(c.file.substr(at, 2), "\xFF\xDA");
    }
    // The walk stops one past the limit.
    EXPECT_EQ(image_format::jpeg_scan_offsets(testing::jpeg_repeated_scans(64, 64, 500), 100).size(), 101u);
}

// A 500 KB file of 3001 scans over 8192x8192 kept the monitor decoding for
// minutes; it is refused before a decoder sees it, while a file at the
// limit still decodes.
TEST(JpegScans, AFileOfMoreThanAHundredScansIsRefusedBeforeDecoding) {
    const std::string bomb = testing::jpeg_repeated_scans(8192, 8192, 3000);
    EXPECT_LT(bomb.size(), 520'000u);
    const std::size_t peak_before = peak_resident_bytes();
    const auto cpu_before = cpu_now();
    EXPECT_EQ(decode_image(bomb).error().message, "JPEG image of more than 100 scans");
    EXPECT_EQ(decode_image_within(bomb, {120, 80}).error().message, "JPEG image of more than 100 scans");
    EXPECT_FALSE(application::pipeline::prepare_image(bomb));
    EXPECT_LT(cpu_now() - cpu_before, cpu_bound(1s));
    EXPECT_LT(peak_resident_bytes() - peak_before, 20 * kMiB);

    auto at_limit = decode_image(testing::jpeg_repeated_scans(64, 64, 99));
    ASSERT_TRUE(at_limit) << at_limit.error().message;
    EXPECT_EQ(at_limit->width, 64u);
    EXPECT_EQ(decode_image(testing::jpeg_repeated_scans(64, 64, 100)).error().message,
              "JPEG image of more than 100 scans");
}

// A JPEG within the limits still costs seconds at full size; the stop ends
// the wait for it at once, whatever step the decoder is in.
TEST(ImageDecodeStop, AStopEndsTheDecodeWithinMoments) {
    const std::string slow = testing::jpeg_repeated_scans(8192, 8192, 99);
    std::stop_source stop;
    auto decoding = std::async(std::launch::async, [&] { return decode_image(slow, stop.get_token()); });
    EXPECT_EQ(decoding.wait_for(300ms), std::future_status::timeout) << "the decode was quicker than the test";
    const auto asked = Clock::now();
    stop.request_stop();
    ASSERT_EQ(decoding.wait_for(1s), std::future_status::ready);
    EXPECT_LT(Clock::now() - asked, 1s);
    EXPECT_EQ(decoding.get().error().message, "image decoding was interrupted");

    // The steps after the decode give up too.
    ClipboardImage image{300, 200, std::string(300 * 200 * 4, '\x40')};
    EXPECT_FALSE(encode_png(image, stop.get_token()));
    EXPECT_FALSE(thumbnail(image, 120, 80, stop.get_token()));
    EXPECT_FALSE(decode_image(encode_png(image).value(), stop.get_token()));
    EXPECT_FALSE(application::pipeline::prepare_image(encode_png(image).value(), stop.get_token()));
    EXPECT_TRUE(encode_png(image));
}

// The monitor's stop and the pipeline's image read both end within moments
// of the stop while such a file is being decoded.
TEST(ImageDecodeStop, TheMonitorAndThePipelineStopWhileAnImageDecodes) {
    const std::string slow = testing::jpeg_repeated_scans(8192, 8192, 99);
    auto board = std::make_shared<testing::MemoryClipboard>();
    board->set_image_as_other_app(slow);
    {
        clipboard_monitor::ClipboardMonitor monitor(board, std::make_shared<testing::RecordingEventSink>());
        monitor.start();
        std::this_thread::sleep_for(200ms);
        const auto asked = Clock::now();
        monitor.stop();
        EXPECT_LT(Clock::now() - asked, 1s);
    }

    SystemClipboard port({board, nullptr});
    auto file = port.read_image();
    ASSERT_TRUE(file && *file);
    auto preparing =
        std::async(std::launch::async, [&] { return application::pipeline::prepare_image(**file, port.stopping()); });
    std::this_thread::sleep_for(200ms);
    const auto asked = Clock::now();
    board->end_reads();
    ASSERT_EQ(preparing.wait_for(1s), std::future_status::ready);
    EXPECT_LT(Clock::now() - asked, 1s);
    EXPECT_FALSE(preparing.get());
}

}  // namespace
}  // namespace korvala::clipboard
