#pragma once

#include <memory>

#include "platform/gtk/bridge_router.hpp"
#include "platform/gtk/main_queue.hpp"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace korvala::platform::gtk {

// Wraps WebKit's reply object so it can be answered from any thread: the
// answer is carried to the main loop. A reply that is dropped unanswered
// still settles the page's promise with an error.
CommandReply make_script_reply(std::shared_ptr<MainQueue> queue, WebKitScriptMessageReply* reply);

}  // namespace korvala::platform::gtk
