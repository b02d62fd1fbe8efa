/*
 * Checks clipboard::base64 against fixed padded encodings of short inputs, including zero and high
 * bytes, then round-trips a long buffer through commands::decode_base64_strict.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/general.hpp"
#include "infrastructure/clipboard/image_codec.hpp"

namespace korvala {
namespace {

TEST(Base64, EncodesAsStandardBase64WithPadding) {
    struct Case {
        std::string bytes, text;
    };
    const std::vector<Case> cases{{"", ""},
                                  {"f", "Zg=="},
                                  {"fo", "Zm8="},
                                  {"foo", "Zm9v"},
                                  {"foob", "Zm9vYg=="},
                                  {"fooba", "Zm9vYmE="},
                                  {"foobar", "Zm9vYmFy"},
                                  {std::string("\0\xff\xfe", 3), "AP/+"}};
    for (const auto& c : cases) EXPECT_EQ(clipboard::base64(c.bytes), c.text) << c.text;

    // Long texts come back whole, every byte value included.
    std::string bytes;
    // Because 7 and 256 share no factor, i * 7 % 256 runs through all 256 byte values; 300001
    // leaves a remainder of 1 when divided by 3, so the tail needs padding.
    for (int i = 0; i < 300'001; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
    auto text = clipboard::base64(bytes);
    // The padded length is (300001 + 2) / 3 × 4 = 400004 characters.
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_TRUE(commands::decode_base64_strict(text).value_or("") == bytes);
}

}  // namespace
}  // namespace korvala
