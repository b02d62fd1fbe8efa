/*
 * Drives HotkeyService through a MemoryInputSource that injects key and mouse events, a
 * ManualClock the service reads as its time, and a Firings collector filled from the listener
 * thread. Each test builds the service with make, which starts it and waits for the listener. It
 * then injects events and uses settle to compare what fired; a nullopt id means the main trigger
 * and a string is an action id. The tests cover chord and mouse matching, action order and enabled
 * flags, double tap, the 300 ms limit across all triggers, pausing, stopping, updates, the
 * reported registrations and throwing callbacks. LogCapture output is checked against exact
 * messages.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "doubles/log_capture.hpp"
#include "doubles/memory_input_source.hpp"
#include "infrastructure/hotkeys/hotkey_service.hpp"

namespace korvala::hotkeys {
namespace {

using namespace std::chrono_literals;
using platform::MouseButton;
using testing::button_down;
using testing::key_down;
using testing::key_up;
namespace flag = platform::modifier_flag;

constexpr std::uint32_t kP = 25, kV = 47, kK = 37, kBackslash = 43, kIsoBackslash = 86, kKeypad1 = 79;
constexpr std::uint32_t kLeftCtrl = 29;

class ManualClock {
public:
    // The offset is atomic because the service reads now() from its listener thread while the test
    // thread moves the clock with advance and set.
    std::chrono::steady_clock::time_point now() const { return start_ + elapsed_.load(); }
    void advance(std::chrono::milliseconds by) { elapsed_ = elapsed_.load() + by; }
    // set may move the clock backwards, which the double-tap and rate-limit tests use.
    void set(std::chrono::milliseconds at) { elapsed_ = at; }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::chrono::milliseconds> elapsed_{0ms};
};

class Firings {
public:
    // Called on the service's thread. notify_all wakes a settle waiting on the test thread.
    void record(const std::optional<std::string>& id) {
        std::lock_guard lock(mutex_);
        ids_.push_back(id);
        changed_.notify_all();
    }
    // Waits for `count` firings, then a moment more so that a surplus one shows.
    std::vector<std::optional<std::string>> settle(std::size_t count) {
        // The first wait returns as soon as `count` firings exist, or after 2 s. The second
        // returns early only if more than `count` arrive. With count 0 the first wait returns at
        // once, so only the 40 ms window checks that nothing fired.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 2s, [&] { return ids_.size() >= count; });
        changed_.wait_for(lock, 40ms, [&] { return ids_.size() > count; });
        auto out = ids_;
        // Clearing means each settle sees only the firings since the previous one.
        ids_.clear();
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<std::string>> ids_;
};

using Ids = std::vector<std::optional<std::string>>;
// One firing of the main trigger.
const Ids kMain{std::nullopt};

domain::ActionDefinition action(std::string id, std::optional<std::string> hotkey,
                                std::optional<std::string> mouse = std::nullopt, bool enabled = true) {
    domain::ActionDefinition a;
    a.id = std::move(id);
    a.enabled = enabled;
    a.direct_hotkey = std::move(hotkey);
    a.mouse_trigger = std::move(mouse);
    return a;
}

class HotkeyServiceTest : public ::testing::Test {
protected:
    // The MainTrigger fields, as the update log shows, are the chord text, double tap, its window
    // in ms, and an optional mouse trigger. The service gets its time from clock_ through the
    // lambda.
    void make(MainTrigger main) {
        service_ = std::make_unique<HotkeyService>(
            main, [this](const std::optional<std::string>& id) { firings_.record(id); }, source_,
            [this] { return clock_.now(); });
        service_->start();
        ASSERT_TRUE(service_->wait_until_listening(2s));
    }
    // Each press comes a second after the last, clear of the 300 ms gap.
    void press(std::uint32_t key, std::uint32_t modifiers = 0) {
        clock_.advance(1s);
        // A false return from inject fails the test at once instead of waiting out settle.
        ASSERT_TRUE(source_->inject(key_down(key, modifiers)));
    }
    void click(MouseButton button, std::uint32_t modifiers = 0) {
        clock_.advance(1s);
        ASSERT_TRUE(source_->inject(button_down(button, modifiers)));
    }

    testing::LogCapture log_;
    ManualClock clock_;
    Firings firings_;
    std::shared_ptr<testing::MemoryInputSource> source_ = std::make_shared<testing::MemoryInputSource>();
    // Declared last, so it is destroyed before the source, firings and clock that its callbacks
    // and listener use.
    std::unique_ptr<HotkeyService> service_;
};

TEST_F(HotkeyServiceTest, MainChordNeedsEveryModifierButIgnoresExtraOnes) {
    // The chord needs cmd, ctrl and alt. An extra shift still fires; a missing cmd, no modifiers
    // or another key does not.
    make({"Cmd+Ctrl+Option+V", false, 500, std::nullopt});
    struct Case {
        std::uint32_t key;
        std::uint32_t modifiers;
        bool fires;
    };
    const std::vector<Case> cases{
        {kV, flag::cmd | flag::ctrl | flag::alt, true},
        {kV, flag::cmd | flag::ctrl | flag::alt | flag::shift, true},
        {kV, flag::ctrl | flag::alt, false},
        {kV, 0, false},
        {kP, flag::cmd | flag::ctrl | flag::alt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " modifiers " << std::hex << c.modifiers);
        press(c.key, c.modifiers);
        EXPECT_EQ(firings_.settle(c.fires ? 1 : 0), c.fires ? kMain : Ids{});
    }
}

TEST_F(HotkeyServiceTest, ModifierKeyPressesAreTrackedButNeverFire) {
    make({"Ctrl+V", false, 500, std::nullopt});
    service_->update_actions({action("bare-ctrl", "ctrl")});
    // Pressing and releasing the ctrl key itself fires nothing, even when an action's hotkey text
    // is "ctrl".
    press(kLeftCtrl, 0);
    ASSERT_TRUE(source_->inject(key_up(kLeftCtrl, flag::ctrl)));
    EXPECT_EQ(firings_.settle(0), Ids{});
}

TEST_F(HotkeyServiceTest, ActionHotkeysFireInListOrderOnlyWhenEnabled) {
    make({"Ctrl+V", false, 500, std::nullopt});
    service_->update_actions({
        action("off", "<ctrl>+<shift>+k", std::nullopt, false),
        action("first", "<ctrl>+<shift>+k"),
        action("second", "<ctrl>+<shift>+k"),
        action("bare-p", "<Cmd>+p"),
        action("main-twin", "<ctrl>+v"),
        action("backslash", "<alt>+\\"),
        action("no-key", "<alt>"),
    });
    // "off" is disabled and skipped. "first" matches despite the extra cmd, and only the first
    // matching action fires, so "second" never does.
    press(kK, flag::ctrl | flag::shift | flag::cmd);
    EXPECT_EQ(firings_.settle(1), Ids{"first"});
    // <Cmd> was dropped, so bare P fires "bare-p" whether or not other modifiers are held.
    press(kP, 0);
    EXPECT_EQ(firings_.settle(1), Ids{"bare-p"});
    press(kP, flag::alt | flag::shift);
    EXPECT_EQ(firings_.settle(1), Ids{"bare-p"});
    press(kV, flag::ctrl);  // the main chord goes first, nothing else is tried
    EXPECT_EQ(firings_.settle(1), kMain);
    press(kBackslash, flag::alt);
    EXPECT_EQ(firings_.settle(1), Ids{"backslash"});
    // The ISO backslash and keypad 1 keys have no name, so no action can match them.
    press(kIsoBackslash, flag::alt);
    press(kKeypad1, flag::alt);
    EXPECT_EQ(firings_.settle(0), Ids{});

    // Registration is logged once per action, and disabled or keyless actions are never
    // registered.
    EXPECT_EQ(log_.containing("Registered hotkey: <ctrl>+<shift>+k -> first").size(), 1u);
    EXPECT_TRUE(log_.containing("-> off").empty());
    EXPECT_TRUE(log_.containing("-> no-key").empty());

    // The new list replaces the old one completely, so the ctrl+shift+K binding no longer fires.
    service_->update_actions({action("other", "<ctrl>+j")});
    press(kK, flag::ctrl | flag::shift);
    EXPECT_EQ(firings_.settle(0), Ids{});
}

TEST_F(HotkeyServiceTest, DoubleTapFiresOnASecondPressWithinTheWindowWithoutATimer) {
    make({"Ctrl+V", true, 500, std::nullopt});
    struct Step {
        std::chrono::milliseconds at;
        bool fires;
    };
    // 0 and 400: one firing at 400. 2000 and 2700: nothing, 2700 stays armed
    // and 2900 completes it. 10000 arms; a clock running back counts as no time.
    const std::vector<Step> steps{{0ms, false},     {400ms, true},  {2000ms, false}, {2700ms, false},
                                  {2900ms, true},   {10000ms, false}, {9000ms, true}};
    // Window is 500 ms. 0 arms and 400 fires. 2700 comes 700 ms after 2000, too late, but it arms
    // again and 2900 fires 200 ms later. 9000 comes before 10000, so the difference counts as zero
    // and the press falls within the window.
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << "press at " << step.at.count() << " ms");
        clock_.set(step.at);
        ASSERT_TRUE(source_->inject(key_down(kV, flag::ctrl)));
        EXPECT_EQ(firings_.settle(step.fires ? 1 : 0), step.fires ? kMain : Ids{});
    }
}

TEST_F(HotkeyServiceTest, NoTwoFiringsWithin300MsAcrossAllTriggers) {
    make({"Ctrl+V", false, 500, "x1"});
    service_->update_actions({action("k", "<ctrl>+k", "ctrl+middle")});
    struct Step {
        std::chrono::milliseconds at;
        platform::InputEvent event;
        Ids fired;
    };
    // Walk: 1000 fires main. 1200 and 1299 fall inside 300 ms and are suppressed, while 1300 is
    // exactly 300 ms later and fires "k". 1500 and the clock jumping back to 1200 are both
    // suppressed. 1600 fires because it is 300 ms after 1300, so suppressed events never move the
    // last firing time. That gives 4 suppressions.
    const std::vector<Step> steps{
        {1000ms, key_down(kV, flag::ctrl), kMain},
        {1200ms, key_down(kK, flag::ctrl), {}},  // 200 ms after the main trigger
        {1299ms, button_down(MouseButton::Middle, flag::ctrl), {}},
        {1300ms, button_down(MouseButton::Middle, flag::ctrl), {"k"}},
        {1500ms, button_down(MouseButton::X1), {}},
        {1200ms, key_down(kV, flag::ctrl), {}},  // the clock went back
        {1600ms, button_down(MouseButton::X1), kMain},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << "event at " << step.at.count() << " ms");
        clock_.set(step.at);
        ASSERT_TRUE(source_->inject(step.event));
        EXPECT_EQ(firings_.settle(step.fired.size()), step.fired);
    }
    EXPECT_EQ(log_.containing("Trigger suppressed (hard rate limit)").size(), 4u);
}

TEST_F(HotkeyServiceTest, MouseTriggersNeedExactlyTheirCtrlAltShift) {
    make({"Ctrl+V", false, 500, "shift+x2"});
    service_->update_actions({action("mid", std::nullopt, "ctrl+middle"), action("x2", std::nullopt, "shift+x2"),
                              action("plain-x1", std::nullopt, "x1"), action("cmd", std::nullopt, "cmd+x1")});
    struct Case {
        MouseButton button;
        std::uint32_t modifiers;
        Ids fired;
    };
    // Ctrl, alt and shift must match exactly, while cmd is ignored, so ctrl+cmd still fires "mid".
    // "cmd+x1" normalises to "x1", so the earlier "plain-x1" wins for cmd+X1. Left is in no
    // trigger and right is refused by parsing.
    const std::vector<Case> cases{
        {MouseButton::Middle, flag::ctrl, {"mid"}},
        {MouseButton::Middle, flag::ctrl | flag::cmd, {"mid"}},
        {MouseButton::Middle, flag::ctrl | flag::shift, {}},
        {MouseButton::Middle, 0, {}},
        {MouseButton::X2, flag::shift, kMain},  // the main trigger wins over the action
        {MouseButton::X1, flag::cmd, {"plain-x1"}},
        {MouseButton::Left, flag::ctrl, {}},
        {MouseButton::Right, flag::ctrl, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "button " << static_cast<int>(c.button) << " modifiers " << std::hex
                                          << c.modifiers);
        click(c.button, c.modifiers);
        EXPECT_EQ(firings_.settle(c.fired.size()), c.fired);
    }
}

TEST_F(HotkeyServiceTest, NoTriggerFiresWhilePausedUntilResumedOrTheLimitPasses) {
    make({"Ctrl+V", true, 5000, "ctrl+x1"});
    service_->update_actions({action("keys", "<ctrl>+<alt>+k", "middle")});

    // While paused, presses, double taps and clicks are all ignored, for actions and the main
    // trigger alike.
    service_->pause(60s);
    EXPECT_TRUE(service_->registrations().paused);
    press(kV, flag::ctrl);
    press(kV, flag::ctrl);
    press(kK, flag::ctrl | flag::alt);
    click(MouseButton::Middle);
    click(MouseButton::X1, flag::ctrl);
    EXPECT_EQ(firings_.settle(0), Ids{});

    service_->resume();
    EXPECT_FALSE(service_->registrations().paused);
    press(kK, flag::ctrl | flag::alt);
    EXPECT_EQ(firings_.settle(1), Ids{"keys"});
    press(kV, flag::ctrl);
    press(kV, flag::ctrl);
    EXPECT_EQ(firings_.settle(1), kMain);

    // Without a resume the pause ends by itself.
    service_->pause(10s);
    press(kK, flag::ctrl | flag::alt);  // 1 s in
    EXPECT_EQ(firings_.settle(0), Ids{});
    clock_.advance(9s);
    click(MouseButton::Middle);
    EXPECT_EQ(firings_.settle(1), Ids{"keys"});
    EXPECT_EQ(log_.containing("Triggers resumed").size(), 2u);

    // An editor that stays open renews its pause before the limit: the pause
    // lasts past the first limit, then ends the limit after the last renewal.
    service_->pause(10s);
    // The last renewal is at T+21. The click at T+30 is 9 s after it and is still blocked; the
    // press at T+32 is 11 s after it and fires. Six pause calls log only 3 lines, so renewing an
    // active pause adds none.
    for (int i = 0; i < 3; ++i) {
        clock_.advance(7s);
        service_->pause(10s);
    }
    press(kK, flag::ctrl | flag::alt);  // 22 s after the first call, 1 s after the last
    clock_.advance(7s);
    click(MouseButton::Middle);
    EXPECT_TRUE(service_->registrations().paused);
    EXPECT_EQ(firings_.settle(0), Ids{});
    clock_.advance(1s);
    press(kK, flag::ctrl | flag::alt);
    EXPECT_EQ(firings_.settle(1), Ids{"keys"});
    EXPECT_EQ(log_.containing("Triggers paused while a trigger editor records").size(), 3u);
}

TEST_F(HotkeyServiceTest, StoppedServiceIgnoresEventsAndLogsItsLifecycle) {
    make({"Ctrl+V", false, 500, std::nullopt});
    EXPECT_TRUE(service_->active());
    // After stop, injected events fire nothing. A second start brings matching back and logs
    // "started" again.
    service_->stop();
    EXPECT_FALSE(service_->active());
    press(kV, flag::ctrl);
    EXPECT_EQ(firings_.settle(0), Ids{});
    service_->start();
    press(kV, flag::ctrl);
    EXPECT_EQ(firings_.settle(1), kMain);
    auto info = log_.at(spdlog::level::info);
    EXPECT_EQ(std::count(info.begin(), info.end(), "HotkeyService started"), 2);
    EXPECT_EQ(std::count(info.begin(), info.end(), "HotkeyService stopped"), 1);
}

TEST_F(HotkeyServiceTest, ListenerThatCannotStartLeavesTheServiceInactive) {
    // The source refuses to listen. The constructor here takes no clock argument, and the failure
    // shows only through wait_until_listening, active() and a single error log.
    source_->fail_with("EventTapError");
    service_ = std::make_unique<HotkeyService>(
        MainTrigger{"Ctrl+V", false, 0, std::nullopt}, [this](const auto& id) { firings_.record(id); }, source_);
    service_->start();
    EXPECT_FALSE(service_->wait_until_listening(2s));
    EXPECT_FALSE(service_->active());
    EXPECT_EQ(log_.at(spdlog::level::err), std::vector<std::string>{"Hotkey listener error: EventTapError"});
}

TEST_F(HotkeyServiceTest, MainTriggerUpdateReplacesItOrChangesNothing) {
    make({"Ctrl+V", true, 500, std::nullopt});
    press(kV, flag::ctrl);  // arms a first tap

    // A blank chord refuses the whole update, the mouse trigger and the 100 ms window included.
    // The armed tap survives and fires 100 ms later under the old 500 ms window.
    service_->update_main_trigger({"  ", false, 100, "ctrl+middle"});
    EXPECT_EQ(log_.at(spdlog::level::warn),
              std::vector<std::string>{"Invalid chord   : Chord cannot be empty; ignoring update"});
    clock_.advance(100ms);
    ASSERT_TRUE(source_->inject(key_down(kV, flag::ctrl)));  // still double tap, still armed
    EXPECT_EQ(firings_.settle(1), kMain);

    // The log keeps the mouse text as written. After the second update, Ctrl+V and the mouse
    // trigger from the first no longer fire, and Ctrl+Shift+K fires on one press because double
    // tap is off.
    service_->update_main_trigger({"Ctrl+Shift+K", true, 400, "Shift+Ctrl+Middle"});
    service_->update_main_trigger({"Ctrl+Shift+K", false, 400, std::nullopt});
    EXPECT_EQ(log_.containing("Main trigger updated:").size(), 2u);
    EXPECT_EQ(log_.containing("Main trigger updated: Ctrl+Shift+K (double_tap=true, timeout=400ms, "
                              "mouse=\"Shift+Ctrl+Middle\")").size(), 1u);
    EXPECT_EQ(log_.containing("Main trigger updated: Ctrl+Shift+K (double_tap=false, timeout=400ms, mouse=none)")
                  .size(), 1u);
    press(kV, flag::ctrl);
    click(MouseButton::Middle, flag::ctrl | flag::shift);
    EXPECT_EQ(firings_.settle(0), Ids{});
    press(kK, flag::ctrl | flag::shift);
    EXPECT_EQ(firings_.settle(1), kMain);
}

TEST_F(HotkeyServiceTest, UpdateClearsAnArmedFirstTap) {
    make({"Ctrl+V", true, 500, std::nullopt});
    press(kV, flag::ctrl);
    // Even an update with identical values clears the armed first tap, so the next press only arms
    // again.
    service_->update_main_trigger({"Ctrl+V", true, 500, std::nullopt});
    clock_.advance(100ms);
    ASSERT_TRUE(source_->inject(key_down(kV, flag::ctrl)));
    EXPECT_EQ(firings_.settle(0), Ids{});
}

TEST_F(HotkeyServiceTest, InvalidChordAtCreationFallsBackToCtrlV) {
    make({"Ctrl+", false, 0, std::nullopt});
    EXPECT_EQ(log_.at(spdlog::level::warn),
              std::vector<std::string>{"Invalid chord Ctrl+: Chord key is empty; falling back to Ctrl+V"});
    press(kV, flag::ctrl);
    EXPECT_EQ(firings_.settle(1), kMain);
}

TEST_F(HotkeyServiceTest, RegistrationsShowTheTriggersInForce) {
    make({"Ctrl+", false, 0, std::nullopt});  // falls back to Ctrl+V
    auto initial = service_->registrations();
    EXPECT_EQ(initial.main_chord, "Ctrl+V");
    EXPECT_EQ(initial.main_key, "v");
    EXPECT_EQ(initial.main_modifiers, ModifierSet{"ctrl"});
    EXPECT_FALSE(initial.main_mouse_trigger.has_value());
    EXPECT_TRUE(initial.action_hotkeys.empty());
    EXPECT_TRUE(initial.action_mouse_triggers.empty());

    // The refused update leaves this one in force. Option maps to alt, and the mouse text is
    // normalised to "ctrl+shift+x1".
    service_->update_main_trigger({"Cmd+Option+K", true, 450, "Shift+Ctrl+X1"});
    service_->update_main_trigger({"", false, 10, std::nullopt});  // refused: nothing changes
    // Disabled "off" is left out entirely. "no-key" keeps only its mouse trigger, and "no-button"
    // keeps only its hotkey because "ctrl+left" is refused. "neither" adds nothing. Hotkey entries
    // keep the original text beside the parsed key; mouse entries keep both the normalised and the
    // original text.
    service_->update_actions({
        action("off", "<ctrl>+j", "middle", false),
        action("both", "<cmd>+<ctrl>+P", "shift+ctrl+middle"),
        action("no-key", "<alt>", "alt+x2"),
        action("no-button", "<shift>+q", "ctrl+left"),
        action("neither", std::nullopt),
    });
    auto r = service_->registrations();
    EXPECT_EQ(r.main_chord, "Cmd+Option+K");
    EXPECT_EQ(r.main_key, "k");
    EXPECT_EQ(r.main_modifiers, (ModifierSet{"alt", "cmd"}));
    EXPECT_TRUE(r.double_tap);
    EXPECT_EQ(r.double_tap_window, 450ms);
    EXPECT_EQ(r.main_mouse_trigger, "ctrl+shift+x1");
    using Hotkey = HotkeyState::ActionHotkey;
    using Mouse = HotkeyState::ActionMouseTrigger;
    EXPECT_EQ(r.action_hotkeys, (std::vector<Hotkey>{{"both", "p", {"cmd", "ctrl"}, "<cmd>+<ctrl>+P"},
                                                     {"no-button", "q", {"shift"}, "<shift>+q"}}));
    EXPECT_EQ(r.action_mouse_triggers, (std::vector<Mouse>{{"both", "ctrl+shift+middle", "shift+ctrl+middle"},
                                                           {"no-key", "alt+x2", "alt+x2"}}));

    // What the registrations show is what fires.
    press(kP, flag::cmd | flag::ctrl);
    EXPECT_EQ(firings_.settle(1), Ids{"both"});
    click(MouseButton::X2, flag::alt);
    EXPECT_EQ(firings_.settle(1), Ids{"no-key"});

    service_->update_actions({});
    EXPECT_TRUE(service_->registrations().action_hotkeys.empty());
    EXPECT_TRUE(service_->registrations().action_mouse_triggers.empty());
}

TEST_F(HotkeyServiceTest, FailingCallbackIsLoggedAndTheServiceGoesOn) {
    std::atomic<int> calls{0};
    // The callback records before throwing, so each press is counted even though the call fails.
    // The service must keep listening after the first exception.
    service_ = std::make_unique<HotkeyService>(
        MainTrigger{"Ctrl+V", false, 0, std::nullopt},
        [&](const std::optional<std::string>&) {
            ++calls;
            firings_.record(std::nullopt);
            throw std::runtime_error("boom");
        },
        source_, [this] { return clock_.now(); });
    service_->start();
    ASSERT_TRUE(service_->wait_until_listening(2s));
    press(kV, flag::ctrl);
    press(kV, flag::ctrl);
    EXPECT_EQ(firings_.settle(2).size(), 2u);
    // The failure is logged on the listener thread after the callback returns, so the test polls
    // for up to about 1 s before counting the two lines.
    for (int i = 0; i < 100 && log_.containing("Trigger callback failed: boom").size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(log_.containing("Trigger callback failed: boom").size(), 2u);
}

}  // namespace
}  // namespace korvala::hotkeys
