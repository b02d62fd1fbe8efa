/*
 * Exercises the clipboard free functions and the SystemClipboard port over an in-memory clipboard
 * double, with a log capture checking which failures produce error lines. Images move as RGBA
 * pixel strings built by gradient and as PNG bytes made by png_of. The tests cover text reading
 * and writing, image round trips and scaling, pixel-size checks and audio path recognition. They
 * also cover how the port behaves when the board is unreachable.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "domain/image_format.hpp"
#include "doubles/image_bombs.hpp"
#include "doubles/log_capture.hpp"
#include "doubles/memory_clipboard.hpp"
#include "infrastructure/clipboard/clipboard.hpp"
#include "infrastructure/clipboard/system_clipboard.hpp"
#include "support/test_support.hpp"

namespace korvala::clipboard {
namespace {

using testing::ClipboardWrite;

// Builds a width × height RGBA image row by row, four bytes per pixel with alpha 200; the char
// cast wraps channel values modulo 256, so any size works.
ClipboardImage gradient(std::uint32_t width, std::uint32_t height) {
    ClipboardImage image{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image.pixels += {static_cast<char>(x * 7), static_cast<char>(y * 5), static_cast<char>(x + y),
                             static_cast<char>(200)};
    return image;
}

std::string png_of(const ClipboardImage& image) {
    auto png = encode_png(image);
    // A failed encode is recorded as a test failure and yields an empty string.
    EXPECT_TRUE(png) << png.error().message;
    return png ? *png : std::string();
}

TEST(ClipboardText, ReadsTextAsValidUtf8AndEmptyWhenThereIsNone) {
    testing::LogCapture log;
    testing::MemoryClipboard board;
    EXPECT_EQ(read_text(board), "");
    // An image first and a text beside it: the text is what counts.
    board.set_contents_as_other_app("grüße ✓", png_of(gradient(2, 2)));
    EXPECT_EQ(read_text(board), "grüße ✓");
    board.set_text_as_other_app(std::string("ab\xff\xfe" "c"));
    // Each invalid byte, 0xFF and 0xFE, becomes its own U+FFFD (EF BF BD), and the valid bytes
    // around them are kept.
    EXPECT_EQ(read_text(board), "ab\xEF\xBF\xBD\xEF\xBF\xBD" "c");
    board.set_image_as_other_app(png_of(gradient(2, 2)));
    // An image with no text reads as empty, and none of these cases writes a log line.
    EXPECT_EQ(read_text(board), "");
    EXPECT_TRUE(log.lines().empty());

    // An unreachable board still yields an empty string; the failure shows only as one error line
    // naming read_text.
    board.set_unavailable(true);
    EXPECT_EQ(read_text(board), "");
    EXPECT_EQ(log.at(spdlog::level::err),
              std::vector<std::string>{"Failed to open clipboard for read_text: the clipboard is unreachable (test)"});
}

TEST(ClipboardText, WriteFailuresAreOnlyLoggedAndTheSilentWriterSaysFalse) {
    testing::LogCapture log;
    testing::MemoryClipboard board;
    EXPECT_TRUE(set_pasteboard_text(board, "one"));
    write_text(board, "two");
    EXPECT_EQ(board.text(), "two");

    // set_pasteboard_text reports failure by returning false without logging, while write_text
    // returns nothing and logs. The expected error list therefore holds exactly the two write_text
    // lines, and the board keeps "two".
    board.set_refuse_writes(true);
    EXPECT_FALSE(set_pasteboard_text(board, "three"));
    write_text(board, "three");
    board.set_unavailable(true);
    EXPECT_FALSE(set_pasteboard_text(board, "four"));
    write_text(board, "four");
    EXPECT_EQ(board.text(), "two");
    EXPECT_EQ(log.at(spdlog::level::err),
              (std::vector<std::string>{"Failed to write text to clipboard: write refused (test)",
                                        "Failed to open clipboard for write_text: the clipboard is unreachable (test)"}));
}

TEST(ClipboardImages, RoundTripAsRgbaAndPng) {
    testing::LogCapture log;
    testing::MemoryClipboard board;
    EXPECT_FALSE(read_pasteboard_image(board));

    auto original = gradient(37, 11);
    board.set_image_as_other_app(png_of(original));
    auto image = read_pasteboard_image(board);
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, original);
    auto png = encode_png(*image);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(*decode_image(*png), original);
    // Within a box it comes scaled down, aspect kept; a box it fits leaves it be.
    auto small = read_pasteboard_image(board, {}, Box{10, 10});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 10u);
    // Fitting 37 × 11 into 10 × 10 scales by 10 / 37, so the height 11 × 10 / 37 ≈ 2.97 comes out
    // as 3.
    EXPECT_EQ(small->height, 3u);
    EXPECT_EQ(read_pasteboard_image(board, {}, Box{37, 11}), original);

    board.set_image_as_other_app("not an image at all");
    EXPECT_FALSE(read_pasteboard_image(board));
    EXPECT_TRUE(log.lines().empty());  // an undecodable image is no error worth a line

    board.set_unavailable(true);
    EXPECT_FALSE(read_pasteboard_image(board));
    EXPECT_EQ(log.containing("Failed to open clipboard for read_image: ").size(), 1u);
}

TEST(ClipboardImages, WriteImageStoresAPngOrLogsWhyNot) {
    testing::LogCapture log;
    testing::MemoryClipboard board;
    auto original = gradient(5, 3);
    write_image(board, png_of(original));
    ASSERT_EQ(board.writes().size(), 1u);
    EXPECT_EQ(board.writes()[0].kind, ClipboardWrite::Kind::Image);
    // The stored bytes must be a PNG that decodes back to the original pixels.
    EXPECT_EQ(image_format::of_bytes(*board.image()), image_format::Format::Png);
    EXPECT_EQ(*decode_image(*board.image()), original);

    // Bytes that fail to decode add no write and log a decode failure instead.
    write_image(board, "GIF89a broken");
    EXPECT_EQ(board.writes().size(), 1u);
    EXPECT_EQ(log.containing("Failed to decode PNG for clipboard write: ").size(), 1u);

    board.set_refuse_writes(true);
    write_image(board, png_of(original));
    board.set_unavailable(true);
    write_image(board, png_of(original));
    EXPECT_EQ(log.containing("Failed to write image to clipboard: write refused (test)").size(), 1u);
    EXPECT_EQ(log.containing("Failed to open clipboard for write_image: ").size(), 1u);
}

TEST(ClipboardImages, PixelBytesMustCoverTheImage) {
    // 4 × 4 pixels need 64 bytes; 63 is one short, so the image is rejected and never encoded.
    ClipboardImage short_rows{4, 4, std::string(4 * 4 * 4 - 1, '\0')};
    EXPECT_FALSE(short_rows.holds_all_pixels());
    EXPECT_FALSE(encode_png(short_rows));
    // 0xFFFFFFFF × 0xFFFFFFFF × 4 does not fit in 64 bits, so a byte count that wrapped could look
    // small; the 16 bytes given must still be rejected by the check, the encoder and thumbnail.
    ClipboardImage huge{0xFFFFFFFFu, 0xFFFFFFFFu, std::string(16, '\0')};
    EXPECT_FALSE(huge.holds_all_pixels());
    EXPECT_FALSE(encode_png(huge));
    EXPECT_FALSE(thumbnail(huge, 120, 80));
}

TEST(AudioPath, ExistingEntryWithAnAudioExtensionInAnyCase) {
    testing::TempDir dir;
    const auto& root = dir.path();
    for (const char* name : {"memo.M4A", "talk.opus", "song.mp3.txt", "noext"})
        testing::write_file(root / name, "x");
    std::filesystem::create_directory(root / "folder.ogg");
    const std::string base = root.string() + "/";

    // The extension matches in any case and a directory counts, but the text is taken as given.
    // Surrounding whitespace, a trailing newline or an embedded NUL make it fail. So do a last
    // extension that is not audio, no extension at all, a missing file and an empty string.
    const std::vector<std::pair<std::string, bool>> cases{
        {base + "memo.M4A", true},
        {base + "talk.opus", true},
        {base + "folder.ogg", true},
        {base + "memo.M4A ", false},
        {base + "memo.M4A\n", false},
        {" " + base + "memo.M4A", false},
        {base + "song.mp3.txt", false},
        {base + "noext", false},
        {base + "missing.wav", false},
        {"", false},
        {std::string(base + "memo.M4A").append(1, '\0'), false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_audio_path(text), expected) << "'" << text << "'";
}

TEST(SystemClipboardPort, NeverFailsAndReadsWhatIsThere) {
    testing::LogCapture log;
    auto board = std::make_shared<testing::MemoryClipboard>();
    // The port wraps the in-memory board, and its results hold a value even when the board is
    // unreachable, as the last block shows.
    SystemClipboard port({board, nullptr});
    ASSERT_TRUE(port.write_text("hello"));
    EXPECT_EQ(port.read_text().value(), "hello");
    EXPECT_EQ(port.read_image().value(), std::nullopt);
    board->set_image_as_other_app(png_of(gradient(3, 3)));
    auto png = port.read_image();
    ASSERT_TRUE(png && *png);
    EXPECT_EQ(*decode_image(**png), gradient(3, 3));
    // The file as offered: the pipeline decodes it once, at the size it sends.
    testing::GifSpec dots;
    dots.screen_width = dots.width = 2;
    dots.screen_height = dots.height = 1;
    dots.global_colours = {0, 0, 0, 9, 9, 9};
    dots.indexes = {0, 1};
    board->set_image_as_other_app(testing::gif_of(dots));
    auto gif = port.read_image();
    ASSERT_TRUE(gif && *gif);
    // The GIF comes back as its own bytes and is not re-encoded as PNG.
    EXPECT_EQ(gif->value().substr(0, 6), "GIF89a");
    EXPECT_FALSE(port.stopping().stop_requested());
    // Ending the board's reads is what raises the port's stop request.
    board->end_reads();
    EXPECT_TRUE(port.stopping().stop_requested());

    board->set_unavailable(true);
    // An unreachable board reads as empty text and no image, and write_text still reports success.
    EXPECT_EQ(port.read_text().value(), "");
    EXPECT_TRUE(port.write_text("x"));
    EXPECT_EQ(port.read_image().value(), std::nullopt);
}

}  // namespace
}  // namespace korvala::clipboard
