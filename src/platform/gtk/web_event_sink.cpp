/*
 * Turns each emitted event into a dispatch script on the calling thread and posts it to the main
 * queue, where the delivery function runs it for one window label or, with no label, for all.
 * Events with an invalid name, or whose script cannot be built from the payload, are logged and
 * dropped before anything is queued. The delivery function sits behind a shared_ptr, so each
 * posted task holds its own reference to it.
 */
#include "platform/gtk/web_event_sink.hpp"

#include <spdlog/spdlog.h>

#include "platform/gtk/bridge_router.hpp"
#include "platform/gtk/bridge_script.hpp"

namespace korvala::platform::gtk {

WebEventSink::WebEventSink(std::shared_ptr<MainQueue> queue, Deliver deliver)
    : queue_(std::move(queue)), deliver_(std::make_shared<Deliver>(std::move(deliver))) {}

void WebEventSink::emit(const std::string& event, const json::Json& payload) {
    enqueue(std::nullopt, event, payload);
}

void WebEventSink::emit_to(const std::string& label, const std::string& event, const json::Json& payload) {
    enqueue(label, event, payload);
}

void WebEventSink::enqueue(std::optional<std::string> label, const std::string& event,
                           const json::Json& payload) {
    if (!valid_event_name(event)) {
        spdlog::warn("Dropped an event with an invalid name");
        return;
    }
    std::string script;
    try {
        script = dispatch_script(event, json::dump_compact(payload));
    } catch (const std::exception& e) {
        spdlog::warn("Dropped the event {}: {}", event, e.what());
        return;
    }
    queue_->post([deliver = deliver_, label = std::move(label), script = std::move(script)] {
        (*deliver)(label, script);
    });
}

}  // namespace korvala::platform::gtk
