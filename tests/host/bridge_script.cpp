/*
 * Supplies the JavaScript bridge that a page of the test host loads to reach the host over HTTP.
 * The script installs window.__KORVALA__ once. Commands go to /invoke/<command>, emits to /emit,
 * window operations to /window/<label>/<op>, links to /open-url, and events arrive on one
 * EventSource at /events?label=<label>. The label comes from the "label" query parameter, else
 * from the page path, else "main". Every POST reply of the form {ok, value} or {ok: false, error}
 * becomes a resolved value (undefined as null) or a rejection with the error.
 */
#include "host/bridge_script.hpp"

namespace korvala::host {

const std::string& http_bridge_script() {
    // Built once and kept in a function-local static, so every call returns the same string.
    // Inside, window calls chain on one promise and run on both success and failure of the
    // previous call, so one failed call does not stall the rest. A listener list is copied before
    // dispatch, so unlistening during a handler skips nobody. A payload that is not JSON reaches
    // handlers as raw text. keepalive is set only while the page is leaving and the body is under
    // 16384 characters.
    static const std::string script = R"JS((function () {
  if (window.__KORVALA__) return;
  var params = new URLSearchParams(location.search);
  var byPage = { '/index.html': 'main', '/': 'main', '/splash.html': 'splashscreen', '/overlay.html': 'recording-overlay' };
  var label = params.get('label') || byPage[location.pathname] || 'main';
  var listeners = {};
  var source = null;

  // A call made as the page goes (its pagehide, seen here before the page's
  // own handlers) still reaches the host, as the shell's script messages do.
  var leaving = false;
  window.addEventListener('pagehide', function () { leaving = true; });
  window.addEventListener('pageshow', function () { leaving = false; });
  function post(path, body) {
    var text = JSON.stringify(body === undefined ? {} : body);
    return fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
                         body: text, keepalive: leaving && text.length < 16384 })
      .then(function (r) { return r.json(); })
      .then(function (reply) {
        if (reply && reply.ok) return reply.value === undefined ? null : reply.value;
        throw (reply && reply.error !== undefined) ? reply.error : 'request failed';
      });
  }

  function ensureStream() {
    if (source) return;
    source = new EventSource('/events?label=' + encodeURIComponent(label));
    source.onmessage = function () {};
  }

  function attach(event) {
    ensureStream();
    source.addEventListener(event, function (e) {
      var payload = null;
      try { payload = JSON.parse(e.data); } catch (err) { payload = e.data; }
      (listeners[event] || []).slice().forEach(function (h) {
        try { h({ event: event, payload: payload }); } catch (err) { console.error(err); }
      });
    });
  }

  // Window calls go one after another, as over the real shell's single channel,
  // so a quick setSize pair ends at the size asked for last.
  var windowQueue = Promise.resolve();
  function windowOp(op, args) {
    var run = function () { return post('/window/' + encodeURIComponent(label) + '/' + op, args); };
    var result = windowQueue.then(run, run);
    windowQueue = result.catch(function () {});
    return result;
  }

  window.__KORVALA__ = {
    invoke: function (command, args) { return post('/invoke/' + encodeURIComponent(command), args || {}); },
    listen: function (event, handler) {
      if (!listeners[event]) { listeners[event] = []; attach(event); }
      listeners[event].push(handler);
      return Promise.resolve(function () {
        listeners[event] = (listeners[event] || []).filter(function (h) { return h !== handler; });
      });
    },
    emit: function (event, payload) {
      return post('/emit', { event: event, payload: payload === undefined ? null : payload }).then(function () {});
    },
    window: {
      label: label,
      setSize: function (w, h) { return windowOp('set_size', { width: w, height: h }); },
      show: function () { return windowOp('show'); },
      hide: function () { return windowOp('hide'); },
      minimize: function () { return windowOp('minimize'); },
      unminimize: function () { return windowOp('unminimize'); },
      setFocus: function () { return windowOp('focus'); },
      close: function () { return windowOp('close'); },
      setDecorations: function (d) { return windowOp('set_decorations', { decorated: !!d }); },
      requestUserAttention: function () { return windowOp('request_attention'); },
      startDragging: function () { return windowOp('start_dragging'); }
    },
    openUrl: function (url) { return post('/open-url', { url: url }).then(function () {}); }
  };
  ensureStream();
})();
)JS";
    return script;
}

}  // namespace korvala::host
