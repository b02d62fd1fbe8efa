/*
 * Carries the shell's commands, events, window operations and test inspection hooks over HTTP on
 * 127.0.0.1. The constructor registers all routes. bind picks the port, listen blocks serving
 * requests, and stop closes every event stream and stops the server. Most POST routes reply with
 * the envelope {"ok": true, "value": ...} or {"ok": false, "error": ...} that the bridge script
 * unwraps. The /test routes reach the in-memory doubles and hooks, and, when built with assets, a
 * catch-all GET serves pages with the bridge script injected.
 */
#include <algorithm>
#include "host/host_server.hpp"

#include <future>

#include <httplib.h>

#include "domain/json.hpp"
#include "host/bridge_script.hpp"
#include "shell/url_policy.hpp"
#if KORVALA_HAVE_ASSETS
#include "shell/assets.hpp"
#endif

namespace korvala::host {
namespace {

// Status defaults to 200 even when the body reports ok:false; only the audio routes pass 400.
void reply_json(httplib::Response& res, const nlohmann::json& body, int status = 200) {
    res.status = status;
    res.set_content(json::dump_compact(body), "application/json");
}

// An empty or malformed body becomes an empty object, so routes fall back to the defaults they
// give value().
nlohmann::json parse_body(const httplib::Request& req) {
    if (req.body.empty()) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(req.body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json::object() : parsed;
}

// One window record as reported by GET /windows.
nlohmann::json window_json(const testing::WindowRecord& w) {
    return {{"label", w.spec.label},   {"visible", w.visible},     {"minimized", w.minimized},
            {"focused", w.focused},    {"decorated", w.decorated}, {"width", w.size.width},
            {"height", w.size.height}, {"x", w.x},                 {"y", w.y},
            {"page", w.spec.page}};
}

#if KORVALA_HAVE_ASSETS
// The page as served, with the bridge script loaded before any of its own.
std::string with_bridge(std::string html) {
    // Inserted right after the first literal "<head>", six characters long, so
    // "<html><head><title>" becomes "<html><head><script ...><title>". A page without that exact
    // tag gets the script prepended.
    const std::string tag = "<script src=\"/__korvala/bridge.js\"></script>";
    auto head = html.find("<head>");
    if (head != std::string::npos) return html.insert(head + 6, tag);
    return tag + html;
}
#endif

}  // namespace

HostServer::HostServer(shell::Dispatcher& dispatcher, EventHub& events, testing::MemoryWindowHost& windows,
                       testing::MemoryUrlOpener& urls, HostHooks hooks)
    : dispatcher_(dispatcher),
      events_(events),
      windows_(windows),
      urls_(urls),
      hooks_(std::move(hooks)),
      server_(std::make_unique<httplib::Server>()) {
    routes();
}

HostServer::~HostServer() { stop(); }

int HostServer::bind(int port) {
    // Port 0 lets the library choose a free port and returns it; a fixed port is returned as
    // given, or -1 if binding fails.
    if (port == 0) return server_->bind_to_any_port("127.0.0.1");
    return server_->bind_to_port("127.0.0.1", port) ? port : -1;
}

void HostServer::listen() { server_->listen_after_bind(); }

void HostServer::stop() {
    // Closing the hub first wakes any /events reader blocked in next, so it does not sit out its
    // wait while the server stops.
    events_.close_all();
    if (server_) server_->stop();
}

void HostServer::routes() {
    auto& s = *server_;
    // Each open /events stream keeps a pool thread busy while connected, so the pool size bounds
    // how many streams and concurrent requests can be served at once.
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };

    s.Post(R"(/invoke/([A-Za-z0-9_\-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        // The dispatcher answers through a callback that may run on another thread; the promise
        // lets this handler block until it fires.
        std::promise<std::pair<bool, std::string>> done;
        auto future = done.get_future();
        const std::string name = req.matches[1];
        // Only commands the dispatcher marks as Main take the lock. It is held while invoke is
        // called and released before waiting on the result, so no two Main commands enter invoke
        // at once while other commands run freely.
        std::unique_lock<std::mutex> one_at_a_time(main_commands_, std::defer_lock);
        if (dispatcher_.runs(name) == shell::Runs::Main) one_at_a_time.lock();
        // An empty body is sent as "{}", so commands always receive a JSON object text.
        dispatcher_.invoke(name, req.body.empty() ? "{}" : req.body,
                           [&done](bool ok, const std::string& json) { done.set_value({ok, json}); });
        if (one_at_a_time.owns_lock()) one_at_a_time.unlock();
        auto [ok, text] = future.get();
        // The result text is parsed without exceptions and wrapped as the value on success or as
        // the error on failure.
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (ok) reply_json(res, {{"ok", true}, {"value", value}});
        else reply_json(res, {{"ok", false}, {"error", value}});
    });

    s.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        // Without a label the stream belongs to "main", the same fallback the bridge script uses.
        std::string label = req.has_param("label") ? req.get_param_value("label") : "main";
        auto subscription = events_.subscribe(label);
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [subscription](size_t, httplib::DataSink& sink) {
                // Each call waits up to 500 ms. An event is written as "event: <name>", then
                // "data: <payload>", then a blank line. With no event, a comment line is written
                // instead, so the connection sees traffic at least every half second.
                auto event = subscription->next(std::chrono::milliseconds(500));
                std::string chunk = event ? "event: " + event->name + "\ndata: " + event->payload_json + "\n\n"
                                          : std::string(": keep-alive\n\n");
                // A failed write ends the stream, which then triggers the releaser below.
                return sink.write(chunk.data(), chunk.size());
            },
            [this, subscription](bool) { events_.unsubscribe(subscription); });
    });

    s.Post("/emit", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = parse_body(req);
        if (!body.contains("event") || !body["event"].is_string()) {
            reply_json(res, {{"ok", false}, {"error", "missing event"}});
            return;
        }
        // "count" sends a burst back to back, so that a busy machine cannot
        // spread it the way separate calls can be spread.
        int count = body.contains("count") && body["count"].is_number_integer() ? body["count"].get<int>() : 1;
        for (int i = 0; i < std::clamp(count, 1, 100); ++i)
            events_.emit(body["event"].get<std::string>(), body.value("payload", nlohmann::json(nullptr)));
        reply_json(res, {{"ok", true}, {"value", nullptr}});
    });

    // Labels take letters, digits, '_' and '-'; operations take lowercase letters and '_'. Any
    // other path does not match this route.
    s.Post(R"(/window/([A-Za-z0-9_\-]+)/([a-z_]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string label = req.matches[1];
        std::string op = req.matches[2];
        auto body = parse_body(req);
        // Stays false when the window host finds no window with that label, which is reported as
        // not found below.
        bool done = false;
        if (op == "show") done = windows_.show(label);
        else if (op == "hide") done = windows_.hide(label);
        else if (op == "minimize") done = windows_.minimize(label);
        else if (op == "unminimize") done = windows_.unminimize(label);
        else if (op == "focus") done = windows_.focus(label);
        else if (op == "close") done = windows_.close(label);
        else if (op == "request_attention") done = windows_.request_attention(label);
        else if (op == "start_dragging") done = windows_.start_dragging(label);
        else if (op == "set_decorations") done = windows_.set_decorations(label, body.value("decorated", false));
        else if (op == "set_size")
            done = windows_.set_size(label, {body.value("width", 0), body.value("height", 0)});
        else {
            // An unknown operation is answered before any window is touched.
            reply_json(res, {{"ok", false}, {"error", "unknown window operation " + op}});
            return;
        }
        if (done) reply_json(res, {{"ok", true}, {"value", nullptr}});
        else reply_json(res, {{"ok", false}, {"error", "window not found: " + label}});
    });

    s.Get("/windows", [this](const httplib::Request&, httplib::Response& res) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& w : windows_.all()) list.push_back(window_json(w));
        reply_json(res, list);
    });

    s.Post("/open-url", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = parse_body(req);
        std::string url = body.value("url", "");
        // Only URLs the shell's URL policy accepts reach the in-memory opener; anything else is
        // answered with an error and never recorded.
        if (!shell::url_may_open(url)) {
            reply_json(res, {{"ok", false}, {"error", "URL not allowed: " + url}});
            return;
        }
        urls_.open(url);
        reply_json(res, {{"ok", true}, {"value", nullptr}});
    });

    s.Get("/test/opened-urls", [this](const httplib::Request&, httplib::Response& res) {
        // Lists the URLs the opener recorded, so tests can check what a page asked to open.
        reply_json(res, urls_.opened());
    });
    s.Get("/test/clipboard", [this](const httplib::Request&, httplib::Response& res) {
        // Every /test route works without its hook: reads fall back to null, an empty array or an
        // empty object, and writes still reply ok.
        reply_json(res, hooks_.clipboard ? hooks_.clipboard() : nlohmann::json(nullptr));
    });
    s.Put("/test/clipboard", [this](const httplib::Request& req, httplib::Response& res) {
        if (hooks_.set_clipboard) hooks_.set_clipboard(parse_body(req));
        reply_json(res, {{"ok", true}});
    });
    s.Get("/test/keystrokes", [this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, hooks_.keystrokes ? hooks_.keystrokes() : nlohmann::json::array());
    });
    s.Get("/test/hotkeys", [this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, hooks_.hotkeys ? hooks_.hotkeys() : nlohmann::json::object());
    });
    s.Post("/test/input", [this](const httplib::Request& req, httplib::Response& res) {
        if (hooks_.press) hooks_.press(parse_body(req));
        reply_json(res, {{"ok", true}});
    });

    // The in-memory microphone: what it plays from the next start on, and its inputs.
    s.Get("/test/audio-capture", [this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, hooks_.audio_capture ? hooks_.audio_capture() : nlohmann::json(nullptr));
    });
    s.Post("/test/audio-capture", [this](const httplib::Request& req, httplib::Response& res) {
        // With no hook set, the body is ignored and the reply is ok; an error text from the hook
        // becomes a 400.
        auto error = hooks_.set_audio_capture ? hooks_.set_audio_capture(parse_body(req)) : std::nullopt;
        if (error) reply_json(res, {{"ok", false}, {"error", *error}}, 400);
        else reply_json(res, {{"ok", true}});
    });
    s.Put("/test/audio-inputs", [this](const httplib::Request& req, httplib::Response& res) {
        auto error = hooks_.set_audio_inputs ? hooks_.set_audio_inputs(parse_body(req)) : std::nullopt;
        if (error) reply_json(res, {{"ok", false}, {"error", *error}}, 400);
        else reply_json(res, {{"ok", true}});
    });

    // Served at the same path with_bridge writes into each page.
    s.Get("/__korvala/bridge.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(http_bridge_script(), "text/javascript");
    });

#if KORVALA_HAVE_ASSETS
    // Registered last, so the earlier, more specific GET routes match first; this takes every
    // other path.
    s.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        // "/" serves /index.html, which the bridge script also maps to the "main" label.
        std::string path = req.path == "/" ? "/index.html" : req.path;
        auto asset = assets::find(path);
        if (!asset) {
            res.status = 404;
            return;
        }
        std::string body = asset->body;
        // rfind at position 0 is a prefix test, so "text/html; charset=utf-8" also gets the bridge
        // and the page's Content-Security-Policy.
        if (asset->content_type.rfind("text/html", 0) == 0) {
            body = with_bridge(std::move(body));
            res.set_header("Content-Security-Policy", assets::content_security_policy(path));
        }
        res.set_content(body, asset->content_type.c_str());
    });
#endif
}

}  // namespace korvala::host
