#include "platform/gtk/script_reply.hpp"

#include <atomic>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "domain/process_stop.hpp"
#include "platform/gtk/main_context.hpp"

namespace korvala::platform::gtk {

namespace {

// Holds WebKit's reply; touched only on the main thread.
class WebKitReply {
public:
    WebKitReply(std::shared_ptr<MainQueue> queue, WebKitScriptMessageReply* reply)
        : queue_(std::move(queue)), reply_(webkit_script_message_reply_ref(reply)) {
        assert_main_context();
    }

    ~WebKitReply() {
        // Off the main thread only when the queue was already closed at exit;
        // leaving the reference is safer than touching WebKit there (a reply
        // released unanswered makes a script value).
        if (!queue_->on_main_thread()) return;
        assert_main_context();
        webkit_script_message_reply_unref(reply_);
    }

    void send(const std::string& wire) {
        assert_main_context();
        // The answer goes as the text of the reply's error, which the page's
        // bridge reads as its answer. A value would have to belong to the
        // script context WebKit reads replies with, which WebKit replaces
        // after 10 s without use: a value of the context the call came with,
        // kept through a longer call, was read by the new context and left
        // it corrupt, and the program crashed when WebKit dropped it.
        webkit_script_message_reply_return_error_message(reply_, wire.c_str());
    }

private:
    std::shared_ptr<MainQueue> queue_;
    WebKitScriptMessageReply* reply_;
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
        queue_->post([target = std::move(target_), wire = wire_reply(ok, json)] {
            // The program is ending: calls given up at its stop are not answered.
            if (!process_stop::requested()) target->send(wire);
        });
    }

private:
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<WebKitReply> target_;
    std::atomic<bool> answered_{false};
};

}  // namespace

CommandReply make_script_reply(std::shared_ptr<MainQueue> queue, WebKitScriptMessageReply* reply) {
    auto target = std::make_shared<WebKitReply>(queue, reply);
    auto slot = std::make_shared<ReplySlot>(std::move(queue), std::move(target));
    return [slot](bool ok, std::string json) { slot->answer(ok, json); };
}

}  // namespace korvala::platform::gtk
