/*
 * Checks that image files whose headers claim more pixels than the decoder allows are refused from
 * the header alone, without the memory a full decode would take. A shared expected message, built
 * by too_large, is compared against what decode_image, the pipeline, clipboard reads and writes,
 * and the write_clipboard_image command report. Formats the clipboard never carries must fail with
 * "unsupported image format" before any decoder runs. Peak resident memory and CPU time are
 * sampled before and after each group, so each test's bounds cover everything it decodes.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "application/pipeline.hpp"
#include "doubles/image_bombs.hpp"
#include "doubles/log_capture.hpp"
#include "doubles/memory_clipboard.hpp"
#include "infrastructure/clipboard/clipboard.hpp"
#include "infrastructure/clipboard/clipboard_monitor.hpp"
#include "support/peak_memory.hpp"
#include "support/cpu_time.hpp"
#include "unit/commands/commands_harness.hpp"

namespace korvala::clipboard {
namespace {

using testing::peak_resident_bytes;

constexpr std::size_t kMiB = 1024 * 1024;

// Builds the exact message decode_image gives for an oversized image, so every refusal is checked
// word for word.
std::string too_large(std::uint32_t width, std::uint32_t height) {
    return "image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is larger than 64 megapixels";
}

// Asks the installed gdk-pixbuf whether it has a reader registered under this name, freeing each
// name and the list before returning.
bool pixbuf_reads(const char* format) {
    GSList* formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList* f = formats; f; f = f->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
        // The loop does not break on a match, so every name is still freed.
        found = found || g_strcmp0(name, format) == 0;
        g_free(name);
    }
    g_slist_free(formats);
    return found;
}

TEST(ImageBombs, EveryClipboardFormatIsRefusedFromItsHeader) {
    struct Case {
        const char* format;
        std::string file;
        std::uint32_t width, height;
    };
    const std::vector<Case> cases{
        {"png", testing::png_header(23000, 23000), 23000, 23000},
        {"jpeg", testing::jpeg_header(30000, 30000), 30000, 30000},
        {"bmp", testing::bmp_header(30000, 30000), 30000, 30000},
        {"tiff", testing::tiff_header(10000, 10000), 10000, 10000},
        {"gif", testing::gif_header(65535, 65535), 65535, 65535},
        {"webp", testing::webp_header(16384, 16384), 16384, 16384},
    };
    // Peak resident size is a high-water mark, so one sample before the loop bounds the growth of
    // all six decodes together.
    const std::size_t peak_before = peak_resident_bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        // Each file is a header alone, yet claims up to 65535x65535 pixels.
        EXPECT_LT(c.file.size(), 200u);
        auto decoded = decode_image(c.file);
        ASSERT_FALSE(decoded);
        // Without a reader for the format the file is simply no image.
        if (pixbuf_reads(c.format)) {
            // With a reader present, the refusal must name the claimed size; for example,
            // 23000x23000 is 529,000,000 pixels.
            EXPECT_EQ(decoded.error().message, too_large(c.width, c.height));
        }
    }
    EXPECT_LT(peak_resident_bytes() - peak_before, 100 * kMiB);
}

// A side of 100,000 is accepted at 100,000x2 (200,000 pixels), but 100,000x700 (70,000,000) is
// refused. So is 8193x8192 (67,117,056), one column past 8192x8192 (67,108,864).
TEST(ImageBombs, TheLimitCountsPixelsNotSides) {
    auto wide = decode_image(testing::png_bomb(100'000, 2));
    ASSERT_TRUE(wide) << wide.error().message;
    EXPECT_EQ(wide->width, 100'000u);
    EXPECT_EQ(decode_image(testing::png_header(100'000, 700)).error().message, too_large(100'000, 700));
    EXPECT_EQ(decode_image(testing::png_header(8193, 8192)).error().message, too_large(8193, 8192));
}

// A 64 KB file that decodes to gigabytes: no usable image anywhere, and
// memory stays near where it was.
TEST(ImageBombs, AFullBombIsNoImageForTheMonitorThePipelineOrTheClipboardWrite) {
    const std::string bomb = testing::png_bomb(23000, 23000);
    EXPECT_LT(bomb.size(), 100'000u);
    testing::LogCapture log;
    const std::size_t peak_before = peak_resident_bytes();

    // The pipeline, the clipboard reads and the monitor's snapshot below all have to yield nothing
    // for the same file.
    EXPECT_EQ(decode_image(bomb).error().message, too_large(23000, 23000));
    EXPECT_FALSE(application::pipeline::prepare_image(bomb));

    testing::MemoryClipboard board;
    board.set_image_as_other_app(bomb);
    EXPECT_FALSE(read_pasteboard_image(board));
    // Asking for a bounded size does not let the oversized file through.
    EXPECT_FALSE(read_pasteboard_image(board, {}, Box{2048, 2048}));
    EXPECT_EQ(clipboard_monitor::take_snapshot(board).content_type, "empty");

    write_image(board, bomb);
    EXPECT_TRUE(board.writes().empty());
    // The direct write logs the refusal once and leaves the board untouched.
    EXPECT_EQ(log.containing("Failed to decode PNG for clipboard write: " + too_large(23000, 23000)).size(), 1u);

    testing::CommandsHarness h;
    // The command still replies ok with a null value although nothing reaches the board.
    auto reply = h.call("write_clipboard_image", R"({"imageBase64":")" + base64(bomb) + R"("})");
    EXPECT_TRUE(reply.ok) << reply;
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_TRUE(h.app.board->writes().empty());
    // The log capture keeps every line since it was created, so the command's refusal brings the
    // count to two.
    EXPECT_EQ(log.containing("Failed to decode PNG for clipboard write: ").size(), 2u);

    EXPECT_LT(peak_resident_bytes() - peak_before, 300 * kMiB);
}

// Formats the clipboard never carries are refused before any decoder runs:
// an icon file around a 20000x20000 PNG once cost seconds and a gigabyte,
// an SVG with a wide blur minutes.
TEST(ImageBombs, OnlyTheClipboardsRasterFormatsReachADecoder) {
    struct Case {
        const char* name;
        std::string file;
    };
    const std::vector<Case> cases{
        {"icon file around a PNG", testing::icns_holding(testing::png_bomb(20000, 20000))},
        {"SVG with a wide blur", testing::svg_blur(8000, 400)},
        {"XML-declared SVG", "<?xml version=\"1.0\"?>" + testing::svg_blur(8000, 400)},
        {"Windows icon", std::string("\0\0\1\0\1\0", 6) + std::string(16, '\0')},
        {"XPM", "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #000000\", \"a\"};\n"},
        {"empty", ""},
    };
    const std::size_t peak_before = peak_resident_bytes();
    const auto started = testing::cpu_now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_image(c.file);
        ASSERT_FALSE(decoded);
        // Every case, the empty file included, gets the same message, which shows the format check
        // runs before any size check.
        EXPECT_EQ(decoded.error().message, "unsupported image format");
        EXPECT_FALSE(application::pipeline::prepare_image(c.file));
    }
    // CPU time, not wall time, so a busy machine does not make the test fail.
    EXPECT_LT(testing::cpu_now() - started, std::chrono::seconds(2));
    EXPECT_LT(peak_resident_bytes() - peak_before, 50 * kMiB);
}

}  // namespace
}  // namespace korvala::clipboard
