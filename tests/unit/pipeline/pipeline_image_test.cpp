/*
 * Tests how preparation handles a clipboard image. The fixture gains c-vision as the default
 * vision connection. An image is expected to be routed there, sent as base64 PNG, substituted for
 * {image_base64} in the template, and logged once. Images wider or taller than 2048 are scaled to
 * fit, and data that cannot be decoded means no image and ordinary LLM routing. prepare_image is
 * also checked directly: it must round-trip a small image and reject bad input.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "doubles/log_capture.hpp"
#include "unit/pipeline/pipeline_fixture.hpp"

namespace korvala::application {
namespace {

using domain::Capability;
using testing::ai_action;

// GLib allocates the decoded bytes; they are copied into the string and then freed.
std::string from_base64(const std::string& text) {
    gsize size = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &size);
    std::string decoded(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    return decoded;
}

class PipelineImage : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        settings->document.connections.push_back(
            testing::connection("c-vision", "openai", {Capability::Llm, Capability::Vision}, server.url() + "/v1"));
        // The LLM default stays c-llm, so the chosen connection shows whether an image was
        // detected.
        settings->document.routing_defaults.default_vision_connection_id = "c-vision";
        secrets->put("c-vision", "api_key", "sk-vision");
    }
};

TEST_F(PipelineImage, ClipboardImagesAreFittedWithin2048SquareAndSentAsPng) {
    struct Case {
        std::uint32_t width, height;
        std::uint32_t expected_width, expected_height;
    };
    // When a side exceeds 2048, both sides scale by the same factor. 4096x8 halves to 2048x4, and
    // 30x3000 scales by 2048/3000 to 20x2048. For 2049x10 the height becomes 10*2048/2049, about
    // 9.995, and the expected 10 shows it is not truncated down.
    const std::vector<Case> cases{
        {100, 50, 100, 50},    // small images keep their size
        {2048, 16, 2048, 16},  // the limit itself is not reduced
        {16, 2048, 16, 2048}, {4096, 8, 2048, 4}, {30, 3000, 20, 2048}, {2049, 10, 2048, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        board->set_contents_as_other_app("caption", testing::png_of(c.width, c.height));
        // The log capture is created inside the loop, so the count of one means exactly one
        // capture line per prepare.
        testing::LogCapture log;
        auto request = prepared(ai_action("a", "Describe {image_base64}"));

        ASSERT_TRUE(request.image_base64);
        EXPECT_EQ(request.connection.connection_id, "c-vision");
        EXPECT_EQ(request.messages[0].image_base64, request.image_base64);
        // The placeholder is replaced by the full base64 string.
        EXPECT_EQ(request.user_text, "Describe " + *request.image_base64);
        EXPECT_EQ(request.input_text, "caption");
        EXPECT_EQ(log.containing("Vision: Image captured from clipboard (base64)").size(), 1u);

        std::string png = from_base64(*request.image_base64);
        ASSERT_GE(png.size(), 8u);
        // The decoded data must begin with the eight-byte PNG signature.
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        auto decoded = clipboard::decode_image(png);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->width, c.expected_width);
        EXPECT_EQ(decoded->height, c.expected_height);
    }
}

TEST_F(PipelineImage, ImageDataThatCannotBeDecodedMeansNoImage) {
    // The length of 16 is given explicitly: a valid signature followed by bytes that do not
    // decode.
    board->set_contents_as_other_app("caption", std::string("\x89PNG\r\n\x1a\n broken", 16));
    testing::LogCapture log;
    auto request = prepared(ai_action("a"));
    EXPECT_FALSE(request.image_base64);
    EXPECT_FALSE(request.messages[0].image_base64);
    // With no usable image, routing takes the default LLM connection even though a vision default
    // exists.
    EXPECT_EQ(request.connection.connection_id, "c-llm");
    // Nothing is logged about a vision capture in this case.
    EXPECT_TRUE(log.containing("Vision").empty());
}

TEST(PipelineImagePrep, KeepsTheContentOfASmallImage) {
    // A 2x1 image with distinct bytes, including two different alpha values. It is too small to be
    // scaled, so decoding the result must give back exactly these bytes.
    clipboard::ClipboardImage image{2, 1, std::string("\x01\x02\x03\xff\x04\x05\x06\x80", 8)};
    auto prepared = pipeline::prepare_image(*clipboard::encode_png(image));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(clipboard::decode_image(from_base64(*prepared)), image);
    // prepare_image rejects both bytes that are not an image and an empty string.
    EXPECT_FALSE(pipeline::prepare_image("not an image"));
    EXPECT_FALSE(pipeline::prepare_image(""));
}

}  // namespace
}  // namespace korvala::application
