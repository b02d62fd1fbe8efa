/*
 * Checks paste_text against an in-memory clipboard and a keystroke recorder, both of which stamp
 * each event with a steady-clock time. The answer is written, a keystroke source is created, the
 * paste chord is sent, and the source is released. The board's earlier content is then written
 * back, or left as the answer when the third argument is true, with a later clear when the fourth
 * is nonzero. The tests compare the order, bytes and gaps of the recorded writes and keys, and the
 * log lines the paste leaves.
 */
#include <gtest/gtest.h>

#include "doubles/keystroke_recorder.hpp"
#include "doubles/log_capture.hpp"
#include "doubles/image_bombs.hpp"
#include "doubles/memory_clipboard.hpp"
#include "infrastructure/clipboard/clipboard.hpp"

namespace korvala::clipboard {
namespace {

using namespace std::chrono_literals;
using testing::ClipboardWrite;
using testing::KeystrokeEntry;
using Kind = KeystrokeEntry::Kind;

// Truncates to whole milliseconds, so each bound below compares against a rounded-down gap.
std::chrono::milliseconds between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
}

class PasteTest : public ::testing::Test {
protected:
    testing::LogCapture log_;
    std::shared_ptr<testing::MemoryClipboard> board_ = std::make_shared<testing::MemoryClipboard>();
    std::shared_ptr<testing::KeystrokeRecorder> keys_ = std::make_shared<testing::KeystrokeRecorder>();
    // Declared after board_ and keys_, so both pointers are already built when devices_ copies
    // them; moving it above them would hand null pointers to paste_text.
    Devices devices_{board_, keys_};
};

TEST_F(PasteTest, PastesThenPutsThePreviousTextBackWithItsPauses) {
    board_->set_text_as_other_app("what the user had");
    // The third argument false asks for the earlier text to be put back, so the nonzero fourth
    // argument schedules no clear (checked at the end).
    paste_text(devices_, "the answer", false, 30);

    auto writes = board_->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, "the answer");
    EXPECT_EQ(writes[1].bytes, "what the user had");
    EXPECT_EQ(board_->text(), "what the user had");

    auto keys = keys_->entries();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].kind, Kind::SourceCreated);
    EXPECT_EQ(keys[1].kind, Kind::PasteChord);
    EXPECT_EQ(keys[2].kind, Kind::SourceReleased);

    // 100 ms to the source, 50 ms more to the chord, 200 ms more to the restore.
    auto to_source = between(writes[0].at, keys[0].at);
    auto to_chord = between(keys[0].at, keys[1].at);
    // The restore is timed from the first write, so its bounds add the three pauses: 100 + 50 +
    // 200 = 350 ms at least.
    auto to_restore = between(writes[0].at, writes[1].at);
    EXPECT_GE(to_source, 100ms);
    EXPECT_LT(to_source, 350ms);
    EXPECT_GE(to_chord, 50ms);
    EXPECT_LT(to_chord, 300ms);
    EXPECT_GE(to_restore, 350ms);
    EXPECT_LT(to_restore, 750ms);
    // The source is released no later than the restore write.
    EXPECT_LE(keys[2].at, writes[1].at);

    // A restore replaces any auto-clear: nothing more is written.
    EXPECT_FALSE(board_->wait_for_writes(3, 100ms));
    // A normal paste logs nothing at any level.
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PasteTest, WhatTheClipboardHeldComesBackAfterThePaste) {
    ClipboardImage pixels{2, 2, std::string("\x10\x20\x30\xff\x40\x50\x60\xff\x70\x80\x90\xff\xa0\xb0\xc0\x80", 16)};
    const std::string png = encode_png(pixels).value();
    // Within the decoder's limits, yet seconds of work to make a PNG of.
    const std::string gif = testing::gif_large_screen();
    const std::string jpeg = testing::jpeg_repeated_scans(16, 16, 2);

    struct Case {
        const char* name;
        std::optional<std::string> text, image;
        ClipboardWrite::Kind restored_kind;
        std::string restored;
    };
    const Case cases[] = {
        {"a text", "what the user had", std::nullopt, ClipboardWrite::Kind::Text, "what the user had"},
        {"nothing: an empty text", std::nullopt, std::nullopt, ClipboardWrite::Kind::Text, ""},
        {"a PNG, byte for byte", std::nullopt, png, ClipboardWrite::Kind::Image, png},
        {"a text beside an image: the text", "with a picture", png, ClipboardWrite::Kind::Text, "with a picture"},
        {"a GIF, as the same GIF, never decoded", std::nullopt, gif, ClipboardWrite::Kind::Image, gif},
        {"a JPEG, as the same JPEG", std::nullopt, jpeg, ClipboardWrite::Kind::Image, jpeg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh board per case keeps earlier writes out of the count, while keys_ is shared
        // because its entries are not checked here.
        auto board = std::make_shared<testing::MemoryClipboard>();
        board->set_contents_as_other_app(c.text, c.image);
        // A delay of 0 with restore on: the second write is the restore, whose kind and bytes must
        // match the case.
        paste_text({board, keys_}, "answer", false, 0);

        auto writes = board->writes();
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].bytes, "answer");
        EXPECT_EQ(writes[1].kind, c.restored_kind);
        EXPECT_EQ(writes[1].bytes, c.restored);
    }
}

TEST_F(PasteTest, CopiedAnswerStaysWhenNoClearDelayIsSet) {
    board_->set_text_as_other_app("before");
    paste_text(devices_, "answer", true, 0);
    EXPECT_EQ(keys_->paste_count(), 1u);
    EXPECT_FALSE(board_->wait_for_writes(2, 150ms));
    EXPECT_EQ(board_->text(), "answer");
}

TEST_F(PasteTest, AutoClearEmptiesTheClipboardLaterWhateverItHolds) {
    auto before = std::chrono::steady_clock::now();
    // The answer is kept and a clear is scheduled for one second later; the test then overwrites
    // the board, and the clear still empties it.
    paste_text(devices_, "answer", true, 1);
    EXPECT_EQ(board_->text(), "answer");
    board_->set_text_as_other_app("copied by the user meanwhile");

    ASSERT_TRUE(board_->wait_for_writes(2, 3s));
    auto writes = board_->writes();
    EXPECT_EQ(writes[1].bytes, "");
    EXPECT_EQ(board_->text(), "");
    auto after = between(before, writes[1].at);
    // The lower bound, 1150 ms, is 150 ms of paste pauses plus 1000 ms for the one-second delay.
    EXPECT_GE(after, 1150ms);  // the paste's own 150 ms, then the delay
    EXPECT_LT(after, 2000ms);
}

TEST_F(PasteTest, MissingKeystrokeSourceSkipsOnlyTheKeystrokes) {
    // Creating the keystroke source fails, so no chord is sent, yet the earlier text is still
    // restored and one error is logged.
    keys_->fail_creation("no XTEST here");
    board_->set_text_as_other_app("before");
    paste_text(devices_, "answer", false, 0);
    EXPECT_EQ(keys_->paste_count(), 0u);
    EXPECT_EQ(board_->text(), "before");
    EXPECT_EQ(log_.at(spdlog::level::err), std::vector<std::string>{"Failed to simulate Cmd+V: no XTEST here"});
}

TEST_F(PasteTest, RefusedWriteFallsBackToTheLoggingWriter) {
    // Every write is refused; the paste logs one warning and one error, yet the chord is still
    // sent.
    board_->set_refuse_writes(true);
    paste_text(devices_, "answer", true, 0);
    EXPECT_EQ(log_.at(spdlog::level::warn).size(), 1u);
    EXPECT_EQ(log_.at(spdlog::level::err),
              std::vector<std::string>{"Failed to write text to clipboard: write refused (test)"});
    EXPECT_EQ(keys_->paste_count(), 1u);
}

}  // namespace
}  // namespace korvala::clipboard
