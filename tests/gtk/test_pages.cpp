/*
 * Serves the in-memory pages and scripts that the GTK tests load, together with the content policy
 * they run under. Each page pulls in one script that drives window.__KORVALA__ and sends outcomes
 * back through the report command, which ShellTest stores in Reports. Every script reports "ready"
 * last, and open_page waits for that report. test_pages() wraps the table in an AssetSource; with
 * KORVALA_HAVE_ASSETS set, the overlay path comes from the program's bundled assets and their
 * policy instead.
 */
#include <map>

#include "shell_fixture.hpp"

namespace korvala::testing {

namespace {

// Marked maybe_unused because only the KORVALA_HAVE_ASSETS branches read it.
[[maybe_unused]] constexpr std::string_view kOverlayPage = "/overlay.html";

// An inline script the policy must block: it would mark the title.
constexpr const char* kBridgePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title>
<script>document.title = 'inline';</script>
<script src="/bridge.js"></script>
</head><body>bridge</body></html>
)HTML";

// Each step awaits its report, so reports reach the shell in script order. The CSP check reads the
// title that the blocked inline script would set. echo round-trips non-ASCII text and a list. The
// fail, drop and unknown commands are each reported as resolved or rejected. fetch checks a served
// and an absent asset. Listeners follow, including 200 ticks checked for order and a one-shot
// note. Member order is reported for replies and events, and ready comes only after every listener
// is in place.
constexpr const char* kBridgeScript = R"JS(
(async function () {
  const k = window.__KORVALA__;
  const label = k.window.label;
  const report = (name, value) => k.invoke('report', { name: name, value: value });
  await report('csp', document.title === 'inline' ? 'inline script ran' : 'inline script blocked');

  try { await report('echo', await k.invoke('echo', { text: 'h\u00e9 \u2028 \u2713', list: [1, 2, 3] })); }
  catch (e) { await report('echo', { error: e }); }
  for (const command of ['fail', 'drop', 'no_such_command']) {
    try { await k.invoke(command); await report(command, 'resolved'); }
    catch (e) { await report(command, { rejected: e }); }
  }

  const found = await fetch('/data.json');
  const missing = await fetch('/missing.json');
  await report('fetch', { status: found.status, type: found.headers.get('content-type'),
                          body: await found.json(), missing: missing.status });

  await k.listen('ping', (e) => report('ping', e));
  await k.listen('refresh', (e) => report('refresh', { type: typeof e.payload, payload: e.payload }));
  let ticks = 0;
  let inOrder = true;
  await k.listen('tick', (e) => {
    if (e.payload !== ticks) inOrder = false;
    ticks += 1;
    if (ticks === 200) report('ticks', { count: ticks, inOrder: inOrder });
  });
  const stop = await k.listen('note', (e) => { report('note', e.payload); stop(); });
  await k.emit('note', { from: label });
  try { await k.emit('bad name!', {}); await report('bad-emit', 'resolved'); }
  catch (e) { await report('bad-emit', { rejected: e }); }

  // Member names in the order the page sees them, nested ones as "outer.inner".
  const order = (value) => Object.keys(value).flatMap((key) =>
    value[key] !== null && typeof value[key] === 'object'
      ? [key, ...order(value[key]).map((inner) => key + '.' + inner)] : [key]);
  await report('reply-order', order(await k.invoke('get_clipboard_preview')));
  await report('echo-order', order(await k.invoke('echo', { zeta: 1, alpha: { b: [{ y: 1, x: 2 }], a: 2 } })));
  await k.listen('ordered', (e) => report('event-order', order(e.payload)));
  const stopOrder = await k.listen('page-ordered', (e) => {
    report('page-event-order', order(e.payload));
    stopOrder();
  });
  await k.emit('page-ordered', { zeta: 1, alpha: { b: 1, a: 2 } });
  await report('ready', label);
})();
)JS";

// Stands in for the program's overlay page when the build has no front end.
constexpr const char* kOverlayStandIn = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Recording</title></head><body></body></html>
)HTML";

// Its script handles each 'do' event by calling the named k.window method with the given args,
// then reports ok or the rejection under the event's tag.
constexpr const char* kWindowPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>window</title><script src="/window.js"></script></head>
<body>window</body></html>
)HTML";

// Runs the operations the test sends and reports each outcome.
constexpr const char* kWindowScript = R"JS(
(async function () {
  const k = window.__KORVALA__;
  await k.listen('do', async (e) => {
    const { op, args, tag } = e.payload;
    try { await k.window[op](...(args || [])); await k.invoke('report', { name: tag, value: 'ok' }); }
    catch (error) { await k.invoke('report', { name: tag, value: { rejected: error } }); }
  });
  await k.invoke('report', { name: 'ready', value: k.window.label });
})();
)JS";

// The help anchor gives links.js a real link to click after it has tried to move the page away.
constexpr const char* kLinksPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>links</title><script src="/links.js"></script></head>
<body><a id="help" href="https://127.0.0.1/help">help</a></body></html>
)HTML";

// Tries openUrl on a mix of schemes, one of them in upper case, and reports each as opened or with
// its rejection. On 'navigate' it sets the location, waits 300 ms, clicks the link, waits again
// and reports where the page ended up.
constexpr const char* kLinksScript = R"JS(
(async function () {
  const k = window.__KORVALA__;
  const results = {};
  for (const url of ['https://127.0.0.1/a', 'http://127.0.0.1/b', 'mailto:someone@example.invalid', 'tel:+100',
                     'file:///etc/passwd', 'javascript:alert(1)', 'ftp://127.0.0.1/', 'HTTPS://127.0.0.1/']) {
    try { await k.openUrl(url); results[url] = 'opened'; } catch (e) { results[url] = e; }
  }
  await k.invoke('report', { name: 'open', value: results });
  await k.listen('navigate', async () => {
    window.location.href = 'http://127.0.0.1:9/away';
    await new Promise((resolve) => setTimeout(resolve, 300));
    document.getElementById('help').click();
    await new Promise((resolve) => setTimeout(resolve, 300));
    await k.invoke('report', { name: 'navigated', value: window.location.href });
  });
  await k.invoke('report', { name: 'ready', value: k.window.label });
})();
)JS";

constexpr const char* kMediaPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>media</title><script src="/media.js"></script></head>
<body>media</body></html>
)HTML";

// Asks for a microphone stream and reports granted, no audio track, or the error name, stopping
// any tracks it got.
constexpr const char* kMediaScript = R"JS(
(async function () {
  const k = window.__KORVALA__;
  let outcome;
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    outcome = stream.getAudioTracks().length > 0 ? 'granted' : 'no audio track';
    stream.getTracks().forEach((track) => track.stop());
  } catch (e) {
    outcome = 'refused: ' + e.name;
  }
  await k.invoke('report', { name: 'media', value: outcome });
  await k.invoke('report', { name: 'ready', value: k.window.label });
})();
)JS";

// Says it is ready while the page is still being parsed: the report reaches
// the shell before the load can finish, so a test may rely on that order.
constexpr const char* kEarlyPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>early</title><script src="/early.js"></script></head>
<body>early</body></html>
)HTML";

// Runs while the page is parsed, without awaiting anything, so the ready report leaves before the
// document has finished loading.
constexpr const char* kEarlyScript = R"JS(
window.__KORVALA__.invoke('report', { name: 'ready', value: window.__KORVALA__.window.label });
)JS";

// Built once on first use; each request path maps to a content type and a body.
const std::map<std::string, assets::Asset>& pages() {
    static const std::map<std::string, assets::Asset> table = {
        {"/bridge.html", {"text/html", kBridgePage}},
        {"/bridge.js", {"text/javascript", kBridgeScript}},
        {"/window.html", {"text/html", kWindowPage}},
        {"/window.js", {"text/javascript", kWindowScript}},
        {"/early.html", {"text/html", kEarlyPage}},
        {"/early.js", {"text/javascript", kEarlyScript}},
        {"/links.html", {"text/html", kLinksPage}},
        {"/links.js", {"text/javascript", kLinksScript}},
        {"/media.html", {"text/html", kMediaPage}},
        {"/media.js", {"text/javascript", kMediaScript}},
        {"/data.json", {"application/json", R"({"served":true})"}},
        {"/overlay.html", {"text/html", kOverlayStandIn}},
    };
    return table;
}

}  // namespace

// Scripts may come only from the page's own origin, so the inline script in bridge.html is
// blocked, while inline styles and data: and blob: images and media are allowed.
std::string test_page_policy() {
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
           "connect-src 'self'; font-src 'self'; media-src 'self' data: blob:; object-src 'none'; "
           "base-uri 'self'; form-action 'self'";
}

platform::gtk::AssetSource test_pages() {
    platform::gtk::AssetSource source;
    source.find = [](std::string_view path) -> std::optional<assets::Asset> {
#if KORVALA_HAVE_ASSETS
        // The recording overlay is the program's own page, with its own policy.
        if (path == kOverlayPage) return platform::gtk::bundled_assets().find(path);
#endif
        auto it = pages().find(std::string(path));
        // Unknown paths such as /missing.json yield nullopt.
        if (it == pages().end()) return std::nullopt;
        return it->second;
    };
    source.policy = [](std::string_view path) {
#if KORVALA_HAVE_ASSETS
        if (path == kOverlayPage) return platform::gtk::bundled_assets().policy(path);
#else
        (void)path;
#endif
        return test_page_policy();
    };
    return source;
}

}  // namespace korvala::testing
