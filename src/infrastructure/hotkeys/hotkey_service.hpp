#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domain/action.hpp"
#include "infrastructure/hotkeys/hotkey_parsing.hpp"
#include "platform/input_source.hpp"

namespace korvala::hotkeys {

// The main trigger as the settings hold it.
struct MainTrigger {
    std::string chord;
    bool double_tap = false;
    std::uint32_t second_v_timeout_ms = 0;
    std::optional<std::string> mouse_trigger;
};

// Called on a new thread per firing: no id for the main trigger.
using TriggerCallback = std::function<void(const std::optional<std::string>& action_id)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct HotkeyState {
    using Instant = std::chrono::steady_clock::time_point;
    struct ActionHotkey {
        std::string action_id;
        std::string key;
        ModifierSet modifiers;
        std::string text;  // as the action writes it
        bool operator==(const ActionHotkey&) const = default;
    };
    struct ActionMouseTrigger {
        std::string action_id;
        std::string trigger;  // normalised
        std::string text;     // as the action writes it
        bool operator==(const ActionMouseTrigger&) const = default;
    };

    std::string main_chord;  // the chord text in force ("Ctrl+V" after a fallback)
    std::string main_key;
    ModifierSet main_modifiers;
    bool double_tap = false;
    std::chrono::milliseconds double_tap_window{0};
    std::optional<Instant> first_tap_time;
    bool pending = false;
    std::optional<Instant> last_fire_time;  // for every trigger together
    std::optional<std::string> main_mouse_trigger;
    std::vector<ActionHotkey> action_hotkeys;
    std::vector<ActionMouseTrigger> action_mouse_triggers;
    ModifierSet pressed_modifiers;
    std::optional<Instant> paused_until;  // no trigger fires before it
};

// What the service listens for at one moment.
struct HotkeyRegistrations {
    std::string main_chord;
    std::string main_key;
    ModifierSet main_modifiers;
    bool double_tap = false;
    std::chrono::milliseconds double_tap_window{0};
    std::optional<std::string> main_mouse_trigger;
    std::vector<HotkeyState::ActionHotkey> action_hotkeys;
    std::vector<HotkeyState::ActionMouseTrigger> action_mouse_triggers;
    bool paused = false;
};

// Turns global key and mouse input into trigger firings: the main trigger
// first, then the actions' hotkeys and mouse triggers in list order, never
// two within 300 ms.
class HotkeyService {
public:
    HotkeyService(const MainTrigger& main, TriggerCallback callback, std::shared_ptr<platform::InputSource> source,
                  Clock clock = {});
    // Ends the listener (which otherwise lives as long as the process).
    ~HotkeyService();
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    void start();
    // Events are ignored from now on; the listener keeps running.
    void stop();
    bool active() const { return active_; }

    // While a trigger editor records, no trigger fires: the keys it records
    // must not run actions. The pause ends with resume(), or by itself after
    // `limit` should resume never come; pausing again while paused renews it.
    void pause(std::chrono::milliseconds limit);
    void resume();

    void update_actions(const std::vector<domain::ActionDefinition>& actions);
    void update_main_trigger(const MainTrigger& main);
    // A copy of the triggers in force, for inspection.
    HotkeyRegistrations registrations() const;

    // One event from the listener.
    void on_input_event(const platform::InputEvent& event);

    // True once the listener watches input; false when it failed or the
    // time ran out.
    bool wait_until_listening(std::chrono::milliseconds timeout);

private:
    void listen();
    bool paused_now();
    void handle_double_tap();
    void fire(std::optional<std::string> action_id);

    std::shared_ptr<platform::InputSource> source_;
    Clock clock_;
    std::shared_ptr<const TriggerCallback> callback_;
    std::atomic<bool> active_{false};

    mutable std::mutex state_mutex_;
    HotkeyState state_;

    std::mutex listener_mutex_;
    std::condition_variable listener_changed_;
    enum class Listener { NotStarted, Starting, Listening, Failed } listener_ = Listener::NotStarted;
    std::thread listener_thread_;
};

}  // namespace korvala::hotkeys
