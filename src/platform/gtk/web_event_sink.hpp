#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/event_sink.hpp"
#include "platform/gtk/main_queue.hpp"

namespace korvala::platform::gtk {

// Queues each event and hands its script to `deliver` on the main loop, in
// the order emitted. A label of none means every window.
class WebEventSink final : public EventSink {
public:
    using Deliver = std::function<void(const std::optional<std::string>& label, const std::string& script)>;

    WebEventSink(std::shared_ptr<MainQueue> queue, Deliver deliver);

    void emit(const std::string& event, const json::Json& payload) override;
    void emit_to(const std::string& label, const std::string& event, const json::Json& payload) override;

private:
    void enqueue(std::optional<std::string> label, const std::string& event, const json::Json& payload);

    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Deliver> deliver_;
};

}  // namespace korvala::platform::gtk
