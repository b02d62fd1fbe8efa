/*
 * Drives clipboard::paste_text through the real X11 clipboard backend and keystroke sender into a
 * focused test window, with an XTest Injector playing the user. Each test checks the modifier
 * state the window sees on the V press and the text it then reads from CLIPBOARD. The second test
 * also checks that the user's previous clipboard contents come back and that no key stays down.
 */
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/clipboard/clipboard.hpp"
#include "platform/x11/x11_platform.hpp"
#include "x11_test_support.hpp"

namespace korvala::x11_testing {
namespace {

class X11PasteTest : public ::testing::Test {
protected:
    // Skips without a display, and otherwise keeps the server alive before any other connection is
    // opened.
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "needs an X server";
        platform::x11::initialize();
        keep_server_alive();
        devices_ = {platform::x11::make_clipboard_backend(), platform::x11::make_keystroke_sender()};
    }

    clipboard::Devices devices_;
};

// Only these four modifier bits are compared, so lock bits such as Caps Lock in the event state do
// not affect the checks.
constexpr unsigned kHeld = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

TEST_F(X11PasteTest, LandsInTheFocusedWindowOnceTheHotkeyModifiersComeUp) {
    FocusedWindow window;
    Injector user;
    user.press(XK_Shift_L);
    user.press(XK_Alt_L);
    auto started = std::chrono::steady_clock::now();
    // paste_text runs on its own thread because the main thread must release the held keys after
    // 400 ms, and the paste is expected to wait for that.
    std::thread paster([&] { clipboard::paste_text(devices_, "pasted ✓", true, 0); });
    std::this_thread::sleep_for(400ms);
    user.release(XK_Alt_L);
    user.release(XK_Shift_L);

    auto state = window.wait_for_press(XK_v, 3s);
    auto pressed_after = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(state);
    // Only Control may be down when V arrives, so the user's Shift and Alt must already be up.
    EXPECT_EQ(*state & kHeld, static_cast<unsigned>(ControlMask));
    EXPECT_GE(pressed_after, 400ms);  // it waited for the user's keys
    EXPECT_EQ(window.paste(), "pasted ✓");
    paster.join();
}

TEST_F(X11PasteTest, ModifiersHeldPastTheWaitAreReleasedAndThePreviousTextComesBack) {
    xclip_copy("what the user had");
    FocusedWindow window;
    Injector user;
    user.press(XK_Super_L);
    user.press(XK_Control_R);
    // Super and Right Control are never released by the user here, so the window must still see
    // only Control on the V press.
    std::thread paster([&] { clipboard::paste_text(devices_, "the answer", false, 0); });

    auto state = window.wait_for_press(XK_v, 4s);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state & kHeld, static_cast<unsigned>(ControlMask));
    EXPECT_EQ(window.paste(), "the answer");
    paster.join();
    EXPECT_EQ(xclip_paste(), "what the user had");

    // Nothing of ours stays held.
    char keys[32];
    XQueryKeymap(user.display(), keys);
    for (KeySym key : {XK_Control_L, XK_Control_R, XK_Super_L, XK_v}) {
        KeyCode code = XKeysymToKeycode(user.display(), key);
        // XQueryKeymap fills a 256-bit vector holding bit code % 8 of byte code / 8 for each
        // keycode; for example, keycode 37 is bit 5 of byte 4.
        EXPECT_FALSE(keys[code / 8] & (1 << (code % 8))) << "key " << key;
    }
}

}  // namespace
}  // namespace korvala::x11_testing
