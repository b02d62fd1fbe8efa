/*
 * Tests what the dispatcher sends back over the wire. It checks the ok flag and the JSON reply
 * text for unknown names, missing or mistyped arguments, duplicate fields, handler failures and
 * thrown exceptions. It checks that raw commands receive their argument text untouched while
 * parsed commands still get it decoded. It also checks that blocked async commands leave main
 * commands answering. call() drives invoke to completion with a 5 s limit, and make_dispatcher
 * supplies one command per kind of reply.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "domain/records.hpp"
#include "shell/dispatcher.hpp"

namespace korvala {
namespace {

struct Reply {
    bool ok = false;
    std::string json;
};

struct SampleRequest {
    std::string prompt_text;
    std::string label = "Quick Prompts";
    bool paste = false;
};

}  // namespace
}  // namespace korvala

namespace korvala::json {
// The schema name QuickPromptExecuteRequest is the one that appears in the "expected struct" type
// error. prompt_text is required, while label and paste fall back to their defaults.
template <>
struct RecordTraits<korvala::SampleRequest> {
    static const RecordSchema<korvala::SampleRequest>& schema() {
        // A function-local static is built once, on the first call, and is returned by reference
        // after that.
        static const RecordSchema<korvala::SampleRequest> s{
            "QuickPromptExecuteRequest",
            {required("prompt_text", &korvala::SampleRequest::prompt_text),
             defaulted("label", &korvala::SampleRequest::label, std::string("Quick Prompts")),
             defaulted("paste", &korvala::SampleRequest::paste, false)}};
        return s;
    }
};
}  // namespace korvala::json

namespace korvala {
namespace {

// The promise lives on this stack and the callback captures it by reference, which is why call
// must wait on the future before returning. If no reply comes within 5 s, the EXPECT fails and
// get() keeps blocking until one does.
Reply call(shell::Dispatcher& d, const std::string& name, const std::string& args) {
    std::promise<Reply> done;
    auto future = done.get_future();
    d.invoke(name, args, [&done](bool ok, const std::string& json) { done.set_value({ok, json}); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
    return future.get();
}

std::unique_ptr<shell::Dispatcher> make_dispatcher() {
    auto owned = std::make_unique<shell::Dispatcher>(4);
    auto& d = *owned;
    d.add("echo_request", shell::Runs::Main, [](const shell::CallArgs& c) -> Result<json::Json> {
        auto request = shell::arg<SampleRequest>(c, "request");
        // The parse error is passed on unchanged. The dispatcher adds the prefix naming the
        // argument and the command, as the case table shows.
        if (!request) return tl::unexpected(request.error());
        return json::Json{{"prompt_text", request->prompt_text}, {"label", request->label}, {"paste", request->paste}};
    });
    d.add("takes_bool", shell::Runs::Main, [](const shell::CallArgs& c) -> Result<json::Json> {
        auto close = shell::arg<bool>(c, "close");
        if (!close) return tl::unexpected(close.error());
        // A null result is sent as the text "null".
        return nullptr;
    });
    // A failed Result becomes ok = false with its message as a JSON string: "\"no luck\"".
    d.add("fails", shell::Runs::Async, [](const shell::CallArgs&) -> Result<json::Json> { return fail("no luck"); });
    d.add("throws", shell::Runs::Main, [](const shell::CallArgs&) -> Result<json::Json> {
        // The exception is caught by the dispatcher and answered as "Internal error: boom" rather
        // than escaping.
        throw std::runtime_error("boom");
    });
    return owned;
}

TEST(CommandWire, RepliesWithTheWireTexts) {
    auto owned = make_dispatcher();
    auto& d = *owned;
    struct Case {
        std::string name, args;
        bool ok;
        std::string json;
    };
    // Names are matched case-sensitively, so Takes_bool is not found. Duplicate fields are
    // refused. Missing label and paste take their defaults. The array form ["p","L",true] fills
    // the fields in schema order.
    std::vector<Case> cases{
        {"nope", "{}", false, R"("Command nope not found")"},
        {"Takes_bool", "{}", false, R"("Command Takes_bool not found")"},
        {"takes_bool", "{}", false,
         R"("invalid args `close` for command `takes_bool`: command takes_bool missing required key close")"},
        {"takes_bool", R"({"close":"yes"})", false,
         R"("invalid args `close` for command `takes_bool`: invalid type: string \"yes\", expected a boolean")"},
        {"takes_bool", R"({"close":true})", true, "null"},
        {"echo_request", R"({"request":{"label":"x"}})", false,
         R"("invalid args `request` for command `echo_request`: missing field `prompt_text`")"},
        {"echo_request", R"({"request":{"prompt_text":"a","prompt_text":"b"}})", false,
         R"("invalid args `request` for command `echo_request`: duplicate field `prompt_text`")"},
        {"echo_request", R"({"request":5})", false,
         R"("invalid args `request` for command `echo_request`: invalid type: integer `5`, expected struct QuickPromptExecuteRequest")"},
        {"echo_request", R"({"request":{"prompt_text":"p"}})", true,
         R"({"prompt_text":"p","label":"Quick Prompts","paste":false})"},
        {"echo_request", R"({"request":["p","L",true]})", true, R"({"prompt_text":"p","label":"L","paste":true})"},
        {"fails", "{}", false, R"("no luck")"},
        {"throws", "{}", false, R"("Internal error: boom")"},
    };
    for (const auto& c : cases) {
        auto r = call(d, c.name, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.name << " " << c.args;
        EXPECT_EQ(r.json, c.json) << c.name << " " << c.args;
    }
}

TEST(CommandWire, RawCommandsGetTheTextAsSentWhileOthersStillGetItParsed) {
    auto owned = make_dispatcher();
    auto& d = *owned;
    // The handler takes its text by mutable reference, so it can move it out instead of copying
    // it.
    auto echo = [](const std::string& command, std::string& text) -> Result<json::Json> {
        return json::Json{{"command", command}, {"text", std::move(text)}};
    };
    d.add_raw("raw_main", shell::Runs::Main, echo);
    d.add_raw("raw_async", shell::Runs::Async, echo);
    d.add_raw("raw_fails", shell::Runs::Async, [](const std::string&, std::string&) -> Result<json::Json> {
        return fail("no luck");
    });
    d.add_raw("raw_throws", shell::Runs::Async, [](const std::string&, std::string&) -> Result<json::Json> {
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(d.runs("raw_async"), shell::Runs::Async);
    struct Case {
        std::string name, args;
        bool ok;
        std::string json;
    };
    // An empty argument string reaches a raw handler as "{}", while "not json" and the spacing in
    // "[1, 2]" arrive exactly as sent.
    std::vector<Case> cases{
        {"raw_main", "", true, R"({"command":"raw_main","text":"{}"})"},
        {"raw_main", "not json", true, R"({"command":"raw_main","text":"not json"})"},
        {"raw_async", R"({"audioData":[1, 2]})", true, R"({"command":"raw_async","text":"{\"audioData\":[1, 2]}"})"},
        {"raw_fails", "{}", false, R"("no luck")"},
        {"raw_throws", "{}", false, R"("Internal error: boom")"},
        {"takes_bool", R"({"close":true})", true, "null"},
    };
    for (const auto& c : cases) {
        auto r = call(d, c.name, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.name << " " << c.args;
        EXPECT_EQ(r.json, c.json) << c.name << " " << c.args;
    }
    // A parsed command still refuses text that is not JSON. Its message names no argument, only
    // the command.
    auto parsed = call(d, "takes_bool", "not json");
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.json.rfind(R"("invalid args for command `takes_bool`: )", 0), 0u) << parsed.json;
}

TEST(CommandWire, AsyncCommandsDoNotHoldUpTheCaller) {
    shell::Dispatcher d(4);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // The handler captures locals by reference, so both slow calls must finish before the test
    // returns; the two get() calls below make sure of that.
    d.add("slow", shell::Runs::Async, [&](const shell::CallArgs&) -> Result<json::Json> {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        return json::Json("done");
    });
    d.add("quick", shell::Runs::Main, [](const shell::CallArgs&) -> Result<json::Json> { return json::Json(1); });

    std::promise<Reply> slow_done;
    d.invoke("slow", "{}", [&](bool ok, const std::string& json) { slow_done.set_value({ok, json}); });
    // Two slow calls in flight still leave the main commands answering at once.
    std::promise<Reply> slow_done2;
    d.invoke("slow", "{}", [&](bool ok, const std::string& json) { slow_done2.set_value({ok, json}); });
    // The main command answers while both slow calls are still blocked on the condition variable.
    EXPECT_EQ(call(d, "quick", "{}").json, "1");
    {
        // The flag is set under the lock before notify_all, so both waiting calls see it and
        // return.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    auto r = slow_done.get_future().get();
    EXPECT_TRUE(r.ok);
    // A string result comes back JSON-encoded, with its quotes.
    EXPECT_EQ(r.json, "\"done\"");
    EXPECT_EQ(slow_done2.get_future().get().json, "\"done\"");
}

}  // namespace
}  // namespace korvala
