/*
 * Tests the bridge between the pages the shell serves and native code. Each test opens a page in a
 * labelled window through the ShellTest fixture; the page's script calls commands and reports what
 * it saw with the 'report' command, and the test waits for those reports with reports.wait_for.
 * Native code reaches pages with events().emit or emit_to and reads window state with
 * windows().state. Pages loaded with load_html and an http base URI count as another origin, so
 * their results travel through the document title instead.
 */
#include <thread>

#include "domain/json.hpp"
#include "shell_fixture.hpp"

namespace korvala::testing {
namespace {

using nlohmann::json;

class BridgeTest : public ShellTest {};

// Every invoke's promise settles. An echo returns its arguments unchanged, escaped non-ASCII
// characters included. A failing command rejects with its own message. A command that never
// replies is rejected by the shell. Unknown commands and invalid event names are rejected with
// fixed texts.
TEST_F(BridgeTest, CommandsRoundTripAndEveryCallSettles) {
    open_page("bridge-a", "/bridge.html");

    EXPECT_EQ(reports.wait_for("bridge-a", "echo"), json({{"text", "h\u00e9 \u2028 \u2713"}, {"list", {1, 2, 3}}}));
    EXPECT_EQ(reports.wait_for("bridge-a", "fail"), json({{"rejected", "boom"}}));
    EXPECT_EQ(reports.wait_for("bridge-a", "drop"), json({{"rejected", "The command did not reply"}}));
    EXPECT_EQ(reports.wait_for("bridge-a", "no_such_command"),
              json({{"rejected", "Command no_such_command not found"}}));
    EXPECT_EQ(reports.wait_for("bridge-a", "bad-emit"), json({{"rejected", "Invalid event name"}}));
}

// The page reports the key paths it saw, in order; dotted paths mark nesting, with array indices
// as segments. "zeta" comes before "alpha", so a JSON type that sorts its keys would fail here.
TEST_F(BridgeTest, RepliesAndEventPayloadsKeepTheirMemberOrder) {
    open_page("bridge-order", "/bridge.html");

    EXPECT_EQ(reports.wait_for("bridge-order", "reply-order"), json({"content_type", "preview", "char_count"}));
    EXPECT_EQ(reports.wait_for("bridge-order", "echo-order"),
              json({"zeta", "alpha", "alpha.b", "alpha.b.0", "alpha.b.0.y", "alpha.b.0.x", "alpha.a"}));
    EXPECT_EQ(reports.wait_for("bridge-order", "page-event-order"), json({"zeta", "alpha", "alpha.b", "alpha.a"}));

    // Built in insertion order, so the page must see message, action_id, category and details in
    // that order, and details.zeta before details.alpha.
    korvala::json::Json payload = korvala::json::Json::object();
    payload["message"] = "failed";
    payload["action_id"] = "a1";
    payload["category"] = "provider_error";
    payload["details"] = korvala::json::Json::object({{"zeta", 1}, {"alpha", 2}});
    shell().events().emit_to("bridge-order", "ordered", payload);
    EXPECT_EQ(reports.wait_for("bridge-order", "event-order"),
              json({"message", "action_id", "category", "details", "details.zeta", "details.alpha"}));
}

TEST_F(BridgeTest, PagesAreServedWithTheirTypeAndPolicy) {
    open_page("bridge-b", "/bridge.html");

    // The page tries an inline script; the policy sent with the page must block it.
    EXPECT_EQ(reports.wait_for("bridge-b", "csp"), "inline script blocked");
    // The page fetches one served resource, which must come back with status 200, a JSON type and
    // a body, and one missing resource, which must give 404.
    EXPECT_EQ(reports.wait_for("bridge-b", "fetch"),
              json({{"status", 200}, {"type", "application/json"}, {"body", {{"served", true}}}, {"missing", 404}}));
    EXPECT_EQ(shell().windows().state("bridge-b")->uri, "korvala://localhost/bridge.html");
}

TEST_F(BridgeTest, EventsReachListenersWithTheirPayloads) {
    open_page("bridge-c", "/bridge.html");
    // The page's own emit comes back to it through the shell.
    EXPECT_EQ(reports.wait_for("bridge-c", "note"), json({{"from", "bridge-c"}}));

    shell().events().emit_to("bridge-c", "ping", json({{"n", 1}, {"text", "\u00e9\u2028"}}));
    EXPECT_EQ(reports.wait_for("bridge-c", "ping"),
              json({{"event", "ping"}, {"payload", {{"n", 1}, {"text", "\u00e9\u2028"}}}}));

    // The page reports the payload's JavaScript type and value; for empty_payload() it sees a
    // string.
    shell().events().emit("refresh", empty_payload());
    EXPECT_EQ(reports.wait_for("bridge-c", "refresh"), json({{"type", "string"}, {"payload", ""}}));
}

TEST_F(BridgeTest, EventsToOneWindowDoNotReachTheOthers) {
    open_page("bridge-d", "/bridge.html");
    open_page("bridge-e", "/bridge.html");

    shell().events().emit_to("bridge-e", "ping", json(7));
    ASSERT_EQ(reports.wait_for("bridge-e", "ping"), json({{"event", "ping"}, {"payload", 7}}));
    // The predicate never holds, so this only lets the loop run for 300 ms, giving a stray
    // delivery to bridge-d time to show up before the check below.
    wait_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(reports.find("bridge-d", "ping").has_value());
}

TEST_F(BridgeTest, EmittingNeverWaitsForTheMainThreadAndKeepsOrder) {
    open_page("bridge-f", "/bridge.html");

    // The main thread is busy joining this worker: emit must not need it.
    std::thread worker([] {
        // The main thread is blocked in join while these 200 emits run. If emit_to waited for the
        // main thread, this would deadlock.
        for (int i = 0; i < 200; ++i) shell().events().emit_to("bridge-f", "tick", json(i));
    });
    worker.join();

    // The page counts the ticks and checks that each value follows the one before.
    EXPECT_EQ(reports.wait_for("bridge-f", "ticks"), json({{"count", 200}, {"inOrder", true}}));
}

TEST_F(BridgeTest, PagesOfAnotherOriginCannotCallCommands) {
    open_page("foreign", "/bridge.html");
    const std::string foreign_page = R"HTML(<!doctype html><html><head><title>foreign</title><script>
      window.__KORVALA__.invoke('report', { name: 'foreign', value: 1 })
        .then(function () { document.title = 'resolved'; },
              function (e) { document.title = 'rejected:' + e; });
    </script></head><body></body></html>)HTML";
    // The http base URI gives this page another origin. Its report can't be recorded, so the
    // script writes its outcome into the title.
    ASSERT_TRUE(shell().windows().load_html("foreign", foreign_page, "http://127.0.0.1/"));

    std::string title;
    // Waits for either outcome, so a wrongly resolved call fails the EXPECT below rather than
    // timing out.
    ASSERT_TRUE(wait_until([&] {
        title = shell().windows().state("foreign")->title;
        return title.rfind("rejected:", 0) == 0 || title == "resolved";
    }));
    EXPECT_EQ(title, "rejected:Calls are only accepted from the application's own pages");
    EXPECT_FALSE(reports.find("foreign", "foreign").has_value());
}

TEST_F(BridgeTest, OnlyTheFourLinkPatternsAreOpened) {
    open_page("links", "/links.html");

    // Maps each URL the page tried to its outcome.
    json results = reports.wait_for("links", "open");
    const std::string refused = "Not allowed to open this URL";
    EXPECT_EQ(results, json({{"https://127.0.0.1/a", "opened"},
                             {"http://127.0.0.1/b", "opened"},
                             {"mailto:someone@example.invalid", "opened"},
                             {"tel:+100", "opened"},
                             {"file:///etc/passwd", refused},
                             {"javascript:alert(1)", refused},
                             {"ftp://127.0.0.1/", refused},
                             {"HTTPS://127.0.0.1/", refused}}));
    // Records what the shell handed to the outside opener, in order; refused URLs never reach it.
    EXPECT_EQ(opened_urls(), (std::vector<std::string>{"https://127.0.0.1/a", "http://127.0.0.1/b",
                                                        "mailto:someone@example.invalid", "tel:+100"}));
    // Calling open from native code applies the same rule.
    EXPECT_FALSE(shell().open("file:///etc/passwd"));
}

TEST_F(BridgeTest, PagesNeverNavigateAwayAndFollowedLinksOpenOutside) {
    open_page("links-nav", "/links.html");
    // Clears the URLs opened earlier, so only the followed link is counted.
    clear_opened_urls();

    // The page follows a link. It must stay on its own URI while the link's target goes to the
    // opener.
    shell().events().emit_to("links-nav", "navigate", json(nullptr));
    EXPECT_EQ(reports.wait_for("links-nav", "navigated"), "korvala://localhost/links.html");
    EXPECT_EQ(shell().windows().state("links-nav")->uri, "korvala://localhost/links.html");
    EXPECT_EQ(opened_urls(), std::vector<std::string>{"https://127.0.0.1/help"});
}

// The shell records speech itself: no page, our own included, opens the microphone.
TEST_F(BridgeTest, NoPageMayRecordAudio) {
    open_page("media", "/media.html");
    const auto own = reports.wait_for("media", "media");
    ASSERT_TRUE(own.is_string());
    EXPECT_EQ(own.get<std::string>().rfind("refused: ", 0), 0u) << own;

    const std::string foreign_page = R"HTML(<!doctype html><html><head><title>asking</title><script>
      Promise.resolve().then(function () { return navigator.mediaDevices.getUserMedia({ audio: true }); })
        .then(function () { document.title = 'granted'; },
              function (e) { document.title = 'refused: ' + e.name; });
    </script></head><body></body></html>)HTML";
    ASSERT_TRUE(shell().windows().load_html("media", foreign_page, "http://127.0.0.1/"));
    std::string title;
    // The result is not asserted: if the title never changes, the check below fails.
    wait_until([&] {
        title = shell().windows().state("media")->title;
        return title != "asking" && title != "media" && !title.empty();
    });
    EXPECT_EQ(title.rfind("refused: ", 0), 0u) << title;
}

}  // namespace
}  // namespace korvala::testing
