#include "platform/gtk/script_reply.hpp"

#include <atomic>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace korvala::platform::gtk {

namespace {

// Holds WebKit references; touched only on the main thread.
class WebKitReply {
public:
    WebKitReply(std::shared_ptr<MainQueue> queue, WebKitScriptMessageReply* reply, JSCContext* context)
        : queue_(std::move(queue)), reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}

    ~WebKitReply() {
        // Off the main thread only when the queue was already closed at exit;
        // leaving the references is safer than touching WebKit there.
        if (!queue_->on_main_thread()) return;
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }

    void send(const std::string& wire) {
        // As text: the page parses it, which keeps the members in their order.
        JSCValue* value = jsc_value_new_string(context_, wire.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    std::shared_ptr<MainQueue> queue_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

class ReplySlot {
public:
    ReplySlot(std::shared_ptr<MainQueue> queue, std::shared_ptr<WebKitReply> target)
        : queue_(std::move(queue)), target_(std::move(target)) {}

    ~ReplySlot() {
        if (!answered_.load()) answer(false, nlohmann::json("The command did not reply").dump());
    }

    void answer(bool ok, const std::string& json) {
        if (answered_.exchange(true)) return;
        // The only reference goes with the task, so the WebKit objects are
        // released on the main thread once it has run. A copy kept here
        // could be the last one, dropped on the worker that answered.
        queue_->post([target = std::move(target_), wire = wire_reply(ok, json)] { target->send(wire); });
    }

private:
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<WebKitReply> target_;
    std::atomic<bool> answered_{false};
};

}  // namespace

CommandReply make_script_reply(std::shared_ptr<MainQueue> queue, WebKitScriptMessageReply* reply,
                               JSCContext* context) {
    auto target = std::make_shared<WebKitReply>(queue, reply, context);
    auto slot = std::make_shared<ReplySlot>(std::move(queue), std::move(target));
    return [slot](bool ok, std::string json) { slot->answer(ok, json); };
}

}  // namespace korvala::platform::gtk
