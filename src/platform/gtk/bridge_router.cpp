/*
 * Routes the messages that pages post from the web views to commands, events, window operations
 * and URL opening. route_bridge_message refuses pages outside the app scheme, then tells apart the
 * two wire forms: a header line followed by raw argument text for command calls, or one JSON
 * object, which route dispatches by its "kind". Each branch either answers at once through
 * reply_error or reply_null or passes the reply on to the command dispatcher. wire_reply wraps a
 * command's result text in the {ok, value | error} envelope.
 */
#include "platform/gtk/bridge_router.hpp"

#include <cmath>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "domain/json.hpp"
#include "shell/url_policy.hpp"

namespace korvala::platform::gtk {

namespace {

// Keeps the members of a page's event payload in the order the page wrote them.
using json = nlohmann::ordered_json;

// The error text is dumped as a JSON string, so quotes and control characters in it arrive
// escaped.
void reply_error(const CommandReply& reply, const std::string& text) {
    reply(false, json(text).dump());
}

void reply_null(const CommandReply& reply) {
    reply(true, "null");
}

// substr clamps to the text's length, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A member of another type counts as missing. The pointer refers into message and is valid only
// while message lives.
const std::string* string_member(const json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Takes any finite JSON number from 1 to 100000 and rounds it to the nearest integer: 640.6 gives
// 641, while 0.8 is refused though it would round to 1.
std::optional<int> pixels(const json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_number()) return std::nullopt;
    double value = it->get<double>();
    if (!std::isfinite(value) || value < 1 || value > 100000) return std::nullopt;
    return static_cast<int>(std::lround(value));
}

// error is set only for bad arguments or an unknown op; a false with error still empty means the
// window host refused, which route reports as "Window operation <op> failed".
bool run_window_op(WindowHost& windows, const std::string& label, const std::string& op, const json& message,
                   std::string& error) {
    if (op == "setSize") {
        auto width = pixels(message, "width");
        auto height = pixels(message, "height");
        if (!width || !height) {
            error = "setSize expects a positive width and height";
            return false;
        }
        return windows.set_size(label, Size{*width, *height});
    }
    if (op == "setDecorations") {
        auto it = message.find("decorated");
        if (it == message.end() || !it->is_boolean()) {
            error = "setDecorations expects a boolean";
            return false;
        }
        return windows.set_decorations(label, it->get<bool>());
    }
    if (op == "show") return windows.show(label);
    if (op == "hide") return windows.hide(label);
    if (op == "minimize") return windows.minimize(label);
    if (op == "unminimize") return windows.unminimize(label);
    if (op == "setFocus") return windows.focus(label);
    if (op == "close") return windows.close(label);
    if (op == "requestUserAttention") return windows.request_attention(label);
    if (op == "startDragging") return windows.start_dragging(label);
    error = "Unknown window operation " + op;
    return false;
}

void route(const BridgeTargets& targets, const std::string& label, const json& message, const CommandReply& reply) {
    const std::string* kind = string_member(message, "kind");
    if (!kind) return reply_error(reply, "Invalid bridge message");

    if (*kind == "invoke") {
        const std::string* command = string_member(message, "command");
        if (!command) return reply_error(reply, "Invalid bridge message");
        if (!targets.invoke) return reply_error(reply, "Command " + *command + " not found");
        auto args = message.find("args");
        // Absent or null args become "{}"; anything else goes as its own JSON text, so [1,2]
        // reaches the dispatcher as "[1,2]".
        std::string args_json = (args == message.end() || args->is_null()) ? "{}" : args->dump();
        targets.invoke(label, *command, std::move(args_json), reply);
        return;
    }
    if (*kind == "emit") {
        const std::string* event = string_member(message, "event");
        if (!event || !valid_event_name(*event)) return reply_error(reply, "Invalid event name");
        auto payload = message.find("payload");
        // Emit succeeds even with no event sink; an absent payload is sent as JSON null.
        if (targets.events) targets.events->emit(*event, payload == message.end() ? json() : *payload);
        return reply_null(reply);
    }
    if (*kind == "window") {
        const std::string* op = string_member(message, "op");
        if (!op || !targets.windows) return reply_error(reply, "Invalid bridge message");
        std::string error;
        if (run_window_op(*targets.windows, label, *op, message, error)) return reply_null(reply);
        return reply_error(reply, error.empty() ? "Window operation " + *op + " failed" : error);
    }
    if (*kind == "open_url") {
        const std::string* url = string_member(message, "url");
        if (!url) return reply_error(reply, "Invalid bridge message");
        if (!shell::url_may_open(*url)) return reply_error(reply, "Not allowed to open this URL");
        // A missing opener and a failed open give the same error.
        if (!targets.open_url || !targets.open_url(*url)) return reply_error(reply, "Could not open the URL");
        return reply_null(reply);
    }
    reply_error(reply, "Invalid bridge message");
}

}  // namespace

bool is_app_uri(std::string_view uri) {
    return starts_with(uri, kAppScheme) && uri.substr(kAppScheme.size(), 3) == "://";
}

// Same character set as the validName pattern in the page's bridge script, so both sides refuse
// the same names.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Empty text stands for null. Text that is not valid JSON becomes a fixed error envelope even when
// ok is true; valid text goes in as is, so ok with {"b":1,"a":2} gives
// {"ok":true,"value":{"b":1,"a":2}}.
std::string wire_reply(bool ok, const std::string& text) {
    // The reply's own text goes in as written, so its members keep their order.
    if (text.empty()) return ok ? R"({"ok":true,"value":null})" : R"({"ok":false,"error":null})";
    if (!json::accept(text)) return R"({"ok":false,"error":"The command sent an invalid reply"})";
    return (ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + text + "}";
}

void route_bridge_message(const BridgeTargets& targets, const std::string& label, const std::string& page_uri,
                          std::string message_text, CommandReply reply) {
    // The origin is checked before any parsing, so a foreign page gets the same refusal whatever
    // it sends.
    if (!is_app_uri(page_uri)) {
        spdlog::warn("Refused a bridge call from a page outside the application: {}", page_uri);
        return reply_error(reply, "Calls are only accepted from the application's own pages");
    }
    try {
        auto newline = message_text.find('\n');
        if (!message_text.empty() && message_text.front() == '{' && newline != std::string::npos) {
            // A command call: the header line, then its arguments untouched.
            json header = korvala::json::parse(std::string_view(message_text).substr(0, newline)).value_or(json());
            const std::string* kind = header.is_object() ? string_member(header, "kind") : nullptr;
            const std::string* command = header.is_object() ? string_member(header, "command") : nullptr;
            if (!kind || *kind != "invoke" || !command) return reply_error(reply, "Invalid bridge message");
            if (!targets.invoke) return reply_error(reply, "Command " + *command + " not found");
            // Drops the header and its newline; the rest goes to the dispatcher unparsed, so a
            // header naming "save" followed by {"x":1} invokes save with the args text {"x":1}.
            message_text.erase(0, newline + 1);
            targets.invoke(label, *command, std::move(message_text), reply);
            return;
        }
        json message = korvala::json::parse(message_text).value_or(json());
        if (!message.is_object()) return reply_error(reply, "Invalid bridge message");
        route(targets, label, message, reply);
    } catch (const std::exception& e) {
        spdlog::error("A bridge call failed: {}", e.what());
        reply_error(reply, "The call failed");
    } catch (...) {
        reply_error(reply, "The call failed");
    }
}

}  // namespace korvala::platform::gtk
