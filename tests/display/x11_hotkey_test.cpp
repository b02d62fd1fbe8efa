/*
 * Drives the X11 hotkey service with synthetic key and mouse input from Injector and checks which
 * triggers fire. listen builds a HotkeyService from the main trigger, a callback that records each
 * firing's id in Firings (nullopt for the main trigger) and the X11 input source. It then
 * registers the actions and waits up to 5 s for the service to listen. Tests compare the ids
 * collected by settle with the expected ones, and they pause 350 ms after each expected firing to
 * clear the 300 ms gap the service keeps between firings.
 */
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/clipboard/clipboard.hpp"
#include "infrastructure/hotkeys/hotkey_service.hpp"
#include "platform/x11/x11_platform.hpp"
#include "x11_test_support.hpp"

namespace korvala::x11_testing {
namespace {

using hotkeys::HotkeyService;
using hotkeys::MainTrigger;
using Ids = std::vector<std::optional<std::string>>;
// One firing of the main trigger, which records no action id.
const Ids kMain{std::nullopt};

// Builds an enabled action with an optional direct hotkey and an optional mouse trigger.
domain::ActionDefinition action(std::string id, std::optional<std::string> hotkey,
                                std::optional<std::string> mouse = std::nullopt) {
    domain::ActionDefinition a;
    a.id = std::move(id);
    a.enabled = true;
    a.direct_hotkey = std::move(hotkey);
    a.mouse_trigger = std::move(mouse);
    return a;
}

class X11HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "needs an X server";
        platform::x11::initialize();
        keep_server_alive();
        // The Injector is built only after the display check passes, so a skipped test never
        // creates one.
        injector_.emplace();
    }

    void listen(const MainTrigger& main, const std::vector<domain::ActionDefinition>& actions = {}) {
        service_ = std::make_unique<HotkeyService>(
            main, [this](const std::optional<std::string>& id) { firings_.record(id); },
            platform::x11::make_input_source());
        service_->update_actions(actions);
        service_->start();
        // A fatal failure here ends only listen; the test body still runs after it.
        ASSERT_TRUE(service_->wait_until_listening(5s));
    }

    // Clear of the 300 ms gap between firings.
    static void pause() { std::this_thread::sleep_for(350ms); }

    Firings firings_;
    std::optional<Injector> injector_;
    std::unique_ptr<HotkeyService> service_;
};

TEST_F(X11HotkeyTest, ChordsAndMouseTriggersFireFromRealInput) {
    listen({"Ctrl+Alt+V", false, 500, std::nullopt},
           {action("k", "<ctrl>+<shift>+k"), action("mid", std::nullopt, "ctrl+middle"),
            action("x1", std::nullopt, "x1"), action("x2", std::nullopt, "alt+x2")});
    Injector& user = *injector_;

    user.chord({XK_Control_L, XK_Alt_L}, XK_v);
    EXPECT_EQ(firings_.settle(1), kMain);
    pause();
    // Right Control and an extra Super key still match <ctrl>+<shift>+k.
    user.chord({XK_Control_R, XK_Shift_L, XK_Super_L}, XK_k);  // an extra modifier does not matter
    EXPECT_EQ(firings_.settle(1), Ids{"k"});
    pause();
    user.click(2, {XK_Control_L});
    EXPECT_EQ(firings_.settle(1), Ids{"mid"});
    pause();
    // Nothing fired, so no pause is needed before the next input.
    user.click(2, {XK_Control_L, XK_Shift_L});  // one modifier too many for a mouse trigger
    EXPECT_EQ(firings_.settle(0), Ids{});
    // Buttons 8 and 9 fire the x1 and x2 triggers.
    user.click(8);
    EXPECT_EQ(firings_.settle(1), Ids{"x1"});
    pause();
    user.click(9, {XK_Alt_L});
    EXPECT_EQ(firings_.settle(1), Ids{"x2"});
    pause();
    user.chord({XK_Control_L, XK_Alt_L}, XK_KP_1);  // keys without a name never match
    // Ctrl alone with V is not Ctrl+Alt+V.
    user.chord({XK_Control_L}, XK_v);
    EXPECT_EQ(firings_.settle(0), Ids{});
}

TEST_F(X11HotkeyTest, DoubleTapAndTheGapBetweenFirings) {
    listen({"Ctrl+V", true, 500, std::nullopt}, {action("j", "<ctrl>+j")});
    Injector& user = *injector_;

    user.chord({XK_Control_L}, XK_v);
    // A single tap of a double-tap trigger fires nothing, even after 150 ms.
    EXPECT_EQ(firings_.settle(0, 150ms), Ids{});
    user.chord({XK_Control_L}, XK_v);
    EXPECT_EQ(firings_.settle(1), kMain);
    // Sent at once after the main trigger fired, so within the 300 ms gap, and therefore dropped.
    user.chord({XK_Control_L}, XK_j);  // well within 300 ms of the main trigger
    EXPECT_EQ(firings_.settle(0), Ids{});
    pause();
    user.chord({XK_Control_L}, XK_j);
    EXPECT_EQ(firings_.settle(1), Ids{"j"});

    // A first tap left too long stays armed for the next press.
    user.chord({XK_Control_L}, XK_v);
    // With 650 ms between taps the second press fires nothing and counts as a new first tap, so
    // the third press, close behind it, fires.
    std::this_thread::sleep_for(650ms);
    user.chord({XK_Control_L}, XK_v);
    EXPECT_EQ(firings_.settle(0), Ids{});
    user.chord({XK_Control_L}, XK_v);
    EXPECT_EQ(firings_.settle(1), kMain);
}

TEST_F(X11HotkeyTest, OurOwnPasteDoesNotFireCtrlV) {
    listen({"Ctrl+V", false, 500, std::nullopt});
    clipboard::Devices devices{platform::x11::make_clipboard_backend(), platform::x11::make_keystroke_sender()};
    // The paste sends its own keystrokes through the keystroke sender; none of them may fire the
    // Ctrl+V trigger.
    clipboard::paste_text(devices, "pasted by us", true, 0);
    EXPECT_EQ(firings_.settle(0), Ids{});
    // A real Ctrl+V after our paste still fires, so the service has not gone deaf.
    injector_->chord({XK_Control_L}, XK_v);
    EXPECT_EQ(firings_.settle(1), kMain);
}

TEST_F(X11HotkeyTest, StoppedServiceFiresNothing) {
    listen({"Ctrl+V", false, 500, std::nullopt});
    service_->stop();
    injector_->chord({XK_Control_L}, XK_v);
    EXPECT_EQ(firings_.settle(0), Ids{});
}

}  // namespace
}  // namespace korvala::x11_testing
