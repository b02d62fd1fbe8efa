#pragma once

#include <optional>
#include <string>

#include "domain/json.hpp"

namespace korvala {

// How the backend tells the web pages that something happened. Emitting
// never waits for the main thread: implementations queue the event.
class EventSink {
public:
    virtual ~EventSink() = default;

    // To every window. Payload members reach the pages in the order written.
    virtual void emit(const std::string& event, const json::Json& payload) = 0;
    // To the window with this label only.
    virtual void emit_to(const std::string& label, const std::string& event, const json::Json& payload) = 0;
};

// "refresh", "clipboard-changed" and "show-window" carry an empty text.
inline json::Json empty_payload() { return json::Json(std::string()); }

}  // namespace korvala
