/*
 * Produces the JavaScript each web view runs to give its page window.__KORVALA__, and the one-line
 * scripts that deliver program events to it. bridge_script puts the window's label into the fixed
 * source, and dispatch_script calls the bridge's __dispatch, which hands the payload to the
 * handlers registered through listen. Every value enters these scripts through as_script_literal
 * as a JSON string literal. The page half sends the two message forms route_bridge_message reads
 * and settles each promise from an {ok, value | error} envelope, the shape wire_reply builds.
 */
#include "platform/gtk/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace korvala::platform::gtk {

namespace {

// Every call posts {id, kind, ...} to the "korvala" handler and settles its
// promise from the {ok, value | error} answer, which comes as the message of
// the post's rejection; rejections carry the error text.
// Replies and event payloads arrive as JSON text and are parsed here: a value
// rebuilt by WebKit would not keep the order of the members.
constexpr const char* kBridgeSource = R"JS((function () {
  'use strict';
  if (window.__KORVALA__) return;
  var label = __LABEL__;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers ? handlers.korvala : undefined;
  var nextId = 1;
  var nextListener = 1;
  var listeners = new Map();
  var validName = /^[A-Za-z0-9\-\/:_]+$/;

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function call(message, argsText) {
    message.id = nextId++;
    if (!port) return Promise.reject('The application bridge is not available');
    var sent;
    try {
      sent = port.postMessage(argsText === undefined ? message : JSON.stringify(message) + '\n' + argsText);
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return Promise.resolve(sent).then(settle, function (error) {
      var reply = answerIn(error);
      if (reply) return settle(reply);
      throw errorText(error);
    });
  }

  function settle(reply) {
    if (typeof reply === 'string') {
      try { reply = JSON.parse(reply); } catch (ignored) { reply = null; }
    }
    if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
    if (reply && 'error' in reply) throw reply.error;
    throw 'Invalid reply';
  }

  // The program's answers arrive as the message of a rejection.
  function answerIn(error) {
    if (!error || typeof error.message !== 'string') return null;
    var reply;
    try { reply = JSON.parse(error.message); } catch (ignored) { return null; }
    return reply && typeof reply === 'object' && typeof reply.ok === 'boolean' ? reply : null;
  }

  function windowOp(op, extra) {
    var message = { kind: 'window', op: op };
    if (extra) Object.assign(message, extra);
    return call(message).then(function () {});
  }

  function listen(event, handler) {
    if (typeof event !== 'string' || !validName.test(event)) return Promise.reject('Invalid event name');
    if (typeof handler !== 'function') return Promise.reject('The handler is not a function');
    var id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(function unlisten() {
      var forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
    });
  }

  function dispatch(event, payloadText) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    var payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      console.error(error);
      return;
    }
    Array.from(forEvent.values()).forEach(function (handler) {
      try {
        handler({ event: event, payload: payload });
      } catch (error) {
        console.error(error);
      }
    });
  }

  var bridge = Object.freeze({
    invoke: function (command, args) {
      // Sent as text, header line first: large arguments (recorded audio) then
      // cross to the program as one string instead of a cloned object tree.
      var text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        return Promise.reject(errorText(error));
      }
      if (text === undefined) text = 'null';
      return call({ kind: 'invoke', command: String(command) }, text);
    },
    listen: listen,
    emit: function (event, payload) {
      return call({ kind: 'emit', event: event, payload: payload === undefined ? null : payload })
        .then(function () {});
    },
    window: Object.freeze({
      label: label,
      setSize: function (width, height) { return windowOp('setSize', { width: width, height: height }); },
      show: function () { return windowOp('show'); },
      hide: function () { return windowOp('hide'); },
      minimize: function () { return windowOp('minimize'); },
      unminimize: function () { return windowOp('unminimize'); },
      setFocus: function () { return windowOp('setFocus'); },
      close: function () { return windowOp('close'); },
      setDecorations: function (decorated) { return windowOp('setDecorations', { decorated: decorated }); },
      requestUserAttention: function () { return windowOp('requestUserAttention'); },
      startDragging: function () { return windowOp('startDragging'); }
    }),
    openUrl: function (url) { return call({ kind: 'open_url', url: String(url) }).then(function () {}); },
    __dispatch: dispatch
  });
  Object.defineProperty(window, '__KORVALA__', { value: bridge, writable: false, configurable: false });
})();
)JS";

std::string as_script_literal(const nlohmann::json& value) {
    // ASCII-only output: no line separators or odd bytes inside the script.
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Only the first __LABEL__ is replaced, and the source holds it once, as a quoted literal rather
// than code. The script returns early when window.__KORVALA__ exists, so a second run keeps the
// first bridge, and the property is non-writable and non-configurable so page code cannot swap it.
// invoke posts the header line and argument text that route_bridge_message splits at the first
// newline; other calls post an object, and answers are read from the resolved value or from the
// rejection's message through answerIn.
std::string bridge_script(const std::string& label) {
    std::string source = kBridgeSource;
    const std::string marker = "__LABEL__";
    source.replace(source.find(marker), marker.size(), as_script_literal(label));
    return source;
}

// Both the event name and the payload text go in as string literals, and nothing happens when the
// bridge is not installed. The page's dispatch skips events with no listeners before parsing and
// logs and drops a payload that fails to parse. For event "x" with payload {"a":1} the call is
// __dispatch("x","{\"a\":1}").
std::string dispatch_script(const std::string& event, const std::string& payload_json) {
    return "(function(){var b=window.__KORVALA__;if(b)b.__dispatch(" + as_script_literal(event) + "," +
           as_script_literal(payload_json) + ");})();";
}

}  // namespace korvala::platform::gtk
