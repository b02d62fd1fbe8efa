#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "domain/event_sink.hpp"
#include "platform/windows.hpp"

namespace korvala::platform::gtk {

// Called with ok and the JSON text of the value (ok) or of the error (a JSON
// string holding the error text). May be called from any thread; only the
// first call counts.
using CommandReply = std::function<void(bool ok, std::string json)>;
using CommandDispatcher =
    std::function<void(std::string label, std::string command, std::string args_json, CommandReply reply)>;

inline constexpr std::string_view kAppScheme = "korvala";
inline constexpr std::string_view kAppOrigin = "korvala://localhost";

// True for pages served from our own scheme.
bool is_app_uri(std::string_view uri);

// Letters, digits, "-", "/", ":" and "_"; not empty.
bool valid_event_name(std::string_view name);

// {"ok":true,"value":...} or {"ok":false,"error":...} from a reply.
std::string wire_reply(bool ok, const std::string& json);

struct BridgeTargets {
    CommandDispatcher invoke;  // empty: every command is unknown
    WindowHost* windows = nullptr;
    EventSink* events = nullptr;
    std::function<bool(const std::string& url)> open_url;
};

// One message posted by the page in window `label` showing `page_uri`: a JSON
// object, or for a command call a JSON header line followed by the argument
// text, which goes to the dispatcher as it came.
// Runs on the main thread; every message gets exactly one reply.
void route_bridge_message(const BridgeTargets& targets, const std::string& label, const std::string& page_uri,
                          std::string message, CommandReply reply);

}  // namespace korvala::platform::gtk
