#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvala {

// How the backend tells the web pages that something happened. Emitting
// never waits for the main thread: implementations queue the event.
class EventSink {
public:
    virtual ~EventSink() = default;

    // To every window.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
    // To the window with this label only.
    virtual void emit_to(const std::string& label, const std::string& event,
                         const nlohmann::json& payload) = 0;
};

// "refresh", "clipboard-changed" and "show-window" carry an empty text.
inline nlohmann::json empty_payload() { return nlohmann::json(std::string()); }

}  // namespace korvala
