/*
 * Sends Ctrl+V through XTEST on a connection of its own. Before the chord it polls the keyboard
 * for up to modifier_wait for the user's modifiers to come up, then fakes releases for any still
 * down. Every faked event is first announced to synthetic_keys so the input listener ignores it.
 * Keys this source presses are tracked in held_ and released on failure and on destruction, so a
 * refused event leaves no key of ours stuck down.
 */
#include "platform/x11/xtest_keystroke_sender.hpp"

#include <algorithm>
#include <thread>
#include <vector>


#include "platform/x11/synthetic_keys.hpp"
#include "platform/x11/xlib_support.hpp"
#include "platform/x11/xlib.hpp"

namespace korvala::platform::x11 {
namespace {

// X keycodes sit 8 above the kernel's key numbers; this one is used only when the keymap has no
// keysym for v.
constexpr KeyCode kUsVKeycode = 47 + 8;  // where "v" sits on a US keyboard
constexpr auto kModifierPoll = std::chrono::milliseconds(10);

class XTestKeystrokeSource final : public KeystrokeSource {
public:
    XTestKeystrokeSource(DisplayPtr display, std::chrono::milliseconds modifier_wait)
        : display_(std::move(display)), modifier_wait_(modifier_wait) {}

    ~XTestKeystrokeSource() override { release_all(); }

    Result<void> send_paste_chord() override {
        Display* d = display_.get();
        release_user_modifiers(wait_for_modifiers_up());
        KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
        KeyCode v = XKeysymToKeycode(d, XK_v);
        if (!v) v = kUsVKeycode;
        if (!ctrl) return fail("no key for Control on this keyboard");
        // Stops at the first refused event; keys already pressed stay in held_ for release_all.
        bool ok = press(ctrl) && press(v) && release(v) && release(ctrl);
        XSync(d, False);
        if (!ok) {
            release_all();
            return fail("the X server refused a synthetic key event");
        }
        return {};
    }

private:
    // Keys in the modifier map that change what a key press means (the lock
    // rows do not: Caps Lock and Num Lock stay as they are).
    std::vector<KeyCode> modifier_keys_down() {
        Display* d = display_.get();
        std::vector<KeyCode> down;
        XModifierKeymap* map = XGetModifierMapping(d);
        if (!map) return down;
        // XQueryKeymap fills 32 bytes with one bit per keycode; keycode 37, for example, is bit 5
        // of byte 4.
        char keys[32] = {};
        XQueryKeymap(d, keys);
        KeyCode num_lock = XKeysymToKeycode(d, XK_Num_Lock);
        for (int row = 0; row < 8; ++row) {
            if (row == LockMapIndex) continue;
            const KeyCode* codes = map->modifiermap + row * map->max_keypermod;
            // Num Lock can be mapped to any of the Mod rows, so its row is found by searching for
            // its keycode rather than by a fixed index.
            bool lock_row = num_lock && std::find(codes, codes + map->max_keypermod, num_lock) != codes + map->max_keypermod;
            if (lock_row) continue;
            for (int i = 0; i < map->max_keypermod; ++i) {
                KeyCode code = codes[i];
                // A key listed in several rows is collected once, so it gets a single release.
                if (code && (keys[code / 8] & (1 << (code % 8))) &&
                    std::find(down.begin(), down.end(), code) == down.end())
                    down.push_back(code);
            }
        }
        XFreeModifiermap(map);
        return down;
    }

    std::vector<KeyCode> wait_for_modifiers_up() {
        auto deadline = std::chrono::steady_clock::now() + modifier_wait_;
        for (;;) {
            auto down = modifier_keys_down();
            // Returns what is still down at the deadline; an empty list means there is nothing to
            // release.
            if (down.empty() || std::chrono::steady_clock::now() >= deadline) return down;
            std::this_thread::sleep_for(kModifierPoll);
        }
    }

    void release_user_modifiers(const std::vector<KeyCode>& down) {
        for (KeyCode code : down) {
            synthetic_keys::expect(code, false);
            // Not added to held_, because these keys were pressed by the user, not by this source.
            XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
        }
    }

    bool press(KeyCode code) {
        synthetic_keys::expect(code, true);
        if (!XTestFakeKeyEvent(display_.get(), code, True, CurrentTime)) return false;
        held_.push_back(code);
        return true;
    }

    bool release(KeyCode code) {
        synthetic_keys::expect(code, false);
        if (!XTestFakeKeyEvent(display_.get(), code, False, CurrentTime)) return false;
        std::erase(held_, code);
        return true;
    }

    void release_all() {
        // Releases in reverse order of pressing, so Ctrl comes up after v.
        while (!held_.empty()) {
            KeyCode code = held_.back();
            held_.pop_back();
            synthetic_keys::expect(code, false);
            XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
        }
        // Waits for the server to take the releases before returning.
        XSync(display_.get(), False);
    }

    DisplayPtr display_;
    std::chrono::milliseconds modifier_wait_;
    std::vector<KeyCode> held_;
};

}  // namespace

Result<std::unique_ptr<KeystrokeSource>> XTestKeystrokeSender::create_source() {
    auto display = open_display();
    if (!display) return tl::unexpected(display.error());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Without XTEST no source is made, and the connection closes when display goes out of scope.
    if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor))
        return fail("the X server has no XTEST extension");
    return std::unique_ptr<KeystrokeSource>(
        std::make_unique<XTestKeystrokeSource>(std::move(*display), modifier_wait_));
}

}  // namespace korvala::platform::x11
