/*
 * Watches a platform input source on one background thread and turns key and mouse-button presses
 * into trigger callbacks. The main trigger (a chord, optionally needing a double tap, or a mouse
 * trigger) fires with no action id, and an action's hotkey or mouse trigger fires with that
 * action's id. All registrations and tap state live in state_ under state_mutex_, which the
 * listener thread, the update and pause methods and registrations() all take. start and stop only
 * switch active_; the thread is spawned once and runs until the destructor shuts the source down
 * and joins it. Firings are rate limited, and each runs the callback on its own detached thread,
 * off the listener thread.
 */
#include "infrastructure/hotkeys/hotkey_service.hpp"

#include <cstdlib>

#include <pthread.h>

#include <spdlog/spdlog.h>

#include "infrastructure/hotkeys/key_names.hpp"

namespace korvala::hotkeys {
namespace {

// There is one last_fire_time for all triggers, so this gap applies across the main trigger and
// every action together.
constexpr auto kMinimumGap = std::chrono::milliseconds(300);

// The callback arrives as a shared_ptr copy, so a detached thread keeps it alive even after the
// service is gone. Exceptions are caught here because one escaping a thread's function would call
// std::terminate.
void run_trigger_callback(const std::shared_ptr<const TriggerCallback>& callback,
                          const std::optional<std::string>& action_id) {
    try {
        (*callback)(action_id);
    } catch (const std::exception& e) {
        spdlog::error("Trigger callback failed: {}", e.what());
    } catch (...) {
        spdlog::error("Trigger callback failed");
    }
}

// Any other button yields none, and its press is ignored.
std::optional<std::string_view> button_name(platform::MouseButton button) {
    switch (button) {
    case platform::MouseButton::Middle: return "middle";
    case platform::MouseButton::X1: return "x1";
    case platform::MouseButton::X2: return "x2";
    default: return std::nullopt;
    }
}

// Modifiers are written in parse_mouse_trigger's order, so shift and ctrl held with x1 gives
// "ctrl+shift+x1". The cmd flag is not written, so holding cmd gives the same text as not holding
// it.
std::string mouse_text(std::uint32_t flags, std::string_view button) {
    namespace flag = platform::modifier_flag;
    std::string text;
    if (flags & flag::ctrl) text += "ctrl+";
    if (flags & flag::alt) text += "alt+";
    if (flags & flag::shift) text += "shift+";
    return text.append(button);
}

}  // namespace

HotkeyService::HotkeyService(const MainTrigger& main, TriggerCallback callback,
                             std::shared_ptr<platform::InputSource> source, Clock clock)
    : source_(std::move(source)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      callback_(std::make_shared<const TriggerCallback>(std::move(callback))) {
    auto chord = parse_chord(main.chord);
    state_.main_chord = main.chord;
    // On an invalid chord the stored text is replaced as well, so registrations() reports the
    // chord actually in force.
    if (!chord) {
        spdlog::warn("Invalid chord {}: {}; falling back to Ctrl+V", main.chord, chord.error().message);
        chord = Chord{"v", {"ctrl"}};
        state_.main_chord = "Ctrl+V";
    }
    state_.main_key = chord->key;
    state_.main_modifiers = chord->modifiers;
    state_.double_tap = main.double_tap;
    state_.double_tap_window = std::chrono::milliseconds(main.second_v_timeout_ms);
    // An unparsable mouse trigger becomes none, leaving no mouse main trigger.
    if (main.mouse_trigger) state_.main_mouse_trigger = parse_mouse_trigger(*main.mouse_trigger);
}

HotkeyService::~HotkeyService() {
    // The source is shut down before joining, because the listener thread stays inside
    // source_->run until that returns.
    source_->shutdown();
    if (listener_thread_.joinable()) listener_thread_.join();
}

void HotkeyService::start() {
    // Only the call that turns active_ from false to true goes on, so repeated starts while active
    // spawn nothing.
    if (!active_.exchange(true)) {
        std::lock_guard lock(listener_mutex_);
        // One listener for the life of the service, even across stop and start.
        if (listener_ == Listener::NotStarted) {
            listener_ = Listener::Starting;
            try {
                // The thread captures this, which is why the destructor must join it before
                // members are destroyed.
                listener_thread_ = std::thread([this] { listen(); });
            } catch (const std::system_error&) {
                spdlog::critical("failed to spawn hotkey listener thread");
                std::abort();
            }
        }
    }
    spdlog::info("HotkeyService started");
}

void HotkeyService::stop() {
    // The listener keeps running; on_input_event drops every event while active_ is false, and tap
    // and pause state are kept as they are.
    active_ = false;
    spdlog::info("HotkeyService stopped");
}

void HotkeyService::listen() {
    // "hotkey-listener" is 15 characters, within the 16-byte limit glibc sets for thread names,
    // counting the terminator.
    pthread_setname_np(pthread_self(), "hotkey-listener");
    Result<void> listening;
    try {
        // The second callback runs once the source reports it is listening; it records that and
        // wakes wait_until_listening.
        listening = source_->run([this](const platform::InputEvent& event) { on_input_event(event); },
                                 [this] {
                                     {
                                         std::lock_guard lock(listener_mutex_);
                                         listener_ = Listener::Listening;
                                         listener_changed_.notify_all();
                                     }
                                     spdlog::info("Hotkey listener listening");
                                 });
    } catch (const std::exception& e) {
        listening = fail(e.what());
    } catch (...) {
        listening = fail("unknown failure");
    }
    // After a failure, a later start() sets active_ again, but with listener_ Failed it spawns no
    // new thread.
    if (!listening) {
        spdlog::error("Hotkey listener error: {}", listening.error().message);
        active_ = false;
        std::lock_guard lock(listener_mutex_);
        listener_ = Listener::Failed;
        listener_changed_.notify_all();
    }
}

bool HotkeyService::wait_until_listening(std::chrono::milliseconds timeout) {
    std::unique_lock lock(listener_mutex_);
    // The predicate covers spurious wakeups and a state reached before the wait began. Timing out
    // while still Starting or NotStarted returns false, the same as Failed.
    listener_changed_.wait_for(lock, timeout,
                               [this] { return listener_ == Listener::Listening || listener_ == Listener::Failed; });
    return listener_ == Listener::Listening;
}

// The lists are rebuilt from scratch on each call. Disabled actions and unparsable triggers are
// skipped without a message, and list order decides which action wins when two match.
void HotkeyService::update_actions(const std::vector<domain::ActionDefinition>& actions) {
    std::lock_guard lock(state_mutex_);
    state_.action_hotkeys.clear();
    state_.action_mouse_triggers.clear();
    for (const auto& action : actions) {
        if (!action.enabled) continue;
        if (action.direct_hotkey) {
            if (auto chord = parse_action_hotkey(*action.direct_hotkey)) {
                state_.action_hotkeys.push_back({action.id, chord->key, chord->modifiers, *action.direct_hotkey});
                spdlog::debug("Registered hotkey: {} -> {}", *action.direct_hotkey, action.id);
            }
        }
        if (action.mouse_trigger) {
            if (auto trigger = parse_mouse_trigger(*action.mouse_trigger)) {
                state_.action_mouse_triggers.push_back({action.id, *trigger, *action.mouse_trigger});
                spdlog::debug("Registered mouse trigger: {} -> {}", *action.mouse_trigger, action.id);
            }
        }
    }
}

void HotkeyService::update_main_trigger(const MainTrigger& main) {
    // Parsing happens before the lock, and an invalid chord leaves every earlier setting in place,
    // including the mouse trigger. Unlike the constructor, it has no Ctrl+V fallback.
    auto chord = parse_chord(main.chord);
    if (!chord) {
        spdlog::warn("Invalid chord {}: {}; ignoring update", main.chord, chord.error().message);
        return;
    }
    std::optional<std::string> mouse;
    if (main.mouse_trigger) mouse = parse_mouse_trigger(*main.mouse_trigger);
    {
        std::lock_guard lock(state_mutex_);
        state_.main_chord = main.chord;
        state_.main_key = chord->key;
        state_.main_modifiers = chord->modifiers;
        state_.double_tap = main.double_tap;
        state_.double_tap_window = std::chrono::milliseconds(main.second_v_timeout_ms);
        state_.main_mouse_trigger = std::move(mouse);
        // A tap armed under the old chord cannot complete under the new one.
        state_.pending = false;
        state_.first_tap_time.reset();
    }
    spdlog::info("Main trigger updated: {} (double_tap={}, timeout={}ms, mouse={})", main.chord, main.double_tap,
                 main.second_v_timeout_ms, main.mouse_trigger ? "\"" + *main.mouse_trigger + "\"" : "none");
}

void HotkeyService::pause(std::chrono::milliseconds limit) {
    std::lock_guard lock(state_mutex_);
    // An open editor renews its pause: the limit counts from the last call.
    const bool renewal = paused_now();
    state_.paused_until = clock_() + limit;
    if (renewal) return;
    // A first tap armed before the editor opened must not complete inside it.
    state_.pending = false;
    state_.first_tap_time.reset();
    spdlog::info("Triggers paused while a trigger editor records");
}

void HotkeyService::resume() {
    std::lock_guard lock(state_mutex_);
    // When not paused, the call returns early and logs nothing.
    if (!state_.paused_until) return;
    state_.paused_until.reset();
    spdlog::info("Triggers resumed");
}

// Caller holds the state lock.
bool HotkeyService::paused_now() {
    // No timer ends a pause: it expires lazily, the first time it is checked after its deadline.
    if (!state_.paused_until) return false;
    if (clock_() < *state_.paused_until) return true;
    state_.paused_until.reset();
    spdlog::info("Triggers resumed: the trigger editor's pause ran out");
    return false;
}

HotkeyRegistrations HotkeyService::registrations() const {
    std::lock_guard lock(state_mutex_);
    HotkeyRegistrations out;
    out.main_chord = state_.main_chord;
    out.main_key = state_.main_key;
    out.main_modifiers = state_.main_modifiers;
    out.double_tap = state_.double_tap;
    out.double_tap_window = state_.double_tap_window;
    out.main_mouse_trigger = state_.main_mouse_trigger;
    out.action_hotkeys = state_.action_hotkeys;
    out.action_mouse_triggers = state_.action_mouse_triggers;
    // Being const, this cannot clear an expired pause; it only compares against the clock.
    out.paused = state_.paused_until && clock_() < *state_.paused_until;
    return out;
}

void HotkeyService::on_input_event(const platform::InputEvent& event) {
    if (!active_) return;
    std::lock_guard lock(state_mutex_);
    auto& state = state_;
    switch (event.kind) {
    case platform::InputKind::KeyUp:
        // Modifier presses are tracked in this set, but matching below uses the flags carried by
        // the event.
        if (auto modifier = modifier_key_name(event.key_code)) state.pressed_modifiers.erase(std::string(*modifier));
        return;
    case platform::InputKind::KeyDown: {
        // A modifier key press never fires a trigger by itself.
        if (auto modifier = modifier_key_name(event.key_code)) {
            state.pressed_modifiers.insert(std::string(*modifier));
            return;
        }
        auto name = key_name(event.key_code);
        // Unnamed keys are dropped before the pause check. While paused, named keys are ignored
        // but modifier tracking goes on.
        if (!name || paused_now()) return;
        auto held = current_modifiers(event.modifiers);
        // The main chord is checked first, so an action hotkey with the same key and modifiers
        // never fires. Extra held modifiers are allowed: ctrl+shift+v matches a ctrl+v chord.
        if (*name == state.main_key && modifiers_held(state.main_modifiers, held)) {
            if (state.double_tap) handle_double_tap();
            else fire(std::nullopt);
            return;
        }
        for (const auto& hotkey : state.action_hotkeys) {
            if (hotkey.key == *name && modifiers_held(hotkey.modifiers, held)) {
                fire(hotkey.action_id);
                return;
            }
        }
        return;
    }
    case platform::InputKind::ButtonDown: {
        auto button = button_name(event.button);
        if (!button || paused_now()) return;
        auto text = mouse_text(event.modifiers, *button);
        // Mouse triggers need an exact text match, so any extra held ctrl, alt or shift prevents
        // one.
        if (state.main_mouse_trigger && *state.main_mouse_trigger == text) {
            fire(std::nullopt);
            return;
        }
        for (const auto& trigger : state.action_mouse_triggers) {
            if (trigger.trigger == text) {
                fire(trigger.action_id);
                return;
            }
        }
        return;
    }
    }
}

// There is no timer: an armed first tap stays armed until the next press.
void HotkeyService::handle_double_tap() {
    // The first tap only arms. With a 400 ms window, a tap at 0 arms; a tap at 300 fires and
    // disarms; a tap at 500 instead re-arms from 500.
    auto now = clock_();
    if (state_.pending && state_.first_tap_time) {
        auto first = *state_.first_tap_time;
        // A clock that steps backward counts as zero elapsed.
        auto elapsed = now >= first ? now - first : std::chrono::steady_clock::duration::zero();
        if (elapsed <= state_.double_tap_window) {
            state_.pending = false;
            state_.first_tap_time.reset();
            fire(std::nullopt);
            return;
        }
    }
    state_.pending = true;
    state_.first_tap_time = now;
}

void HotkeyService::fire(std::optional<std::string> action_id) {
    auto now = clock_();
    // A clock earlier than the last firing is suppressed too. Suppressed presses leave
    // last_fire_time unchanged, so after a firing at 0, a press at 200 is dropped and one at 310
    // fires.
    if (state_.last_fire_time && (now < *state_.last_fire_time || now - *state_.last_fire_time < kMinimumGap)) {
        spdlog::debug("Trigger suppressed (hard rate limit)");
        return;
    }
    state_.last_fire_time = now;
    try {
        // The thread gets its own copy of the shared callback and the moved action id, and runs
        // without the state lock.
        std::thread(run_trigger_callback, callback_, std::move(action_id)).detach();
    } catch (const std::system_error& e) {
        spdlog::critical("Failed to spawn trigger thread: {}", e.what());
        // A trigger that cannot get a thread ends the process rather than being lost.
        std::abort();
    }
}

}  // namespace korvala::hotkeys
