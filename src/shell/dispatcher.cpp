/*
 * Routes named commands from the page to their bodies and sends each reply back. Each registration
 * wraps its kind of body into one stepped form that parses the argument text. invoke looks the
 * name up, runs Main commands on the calling thread, and posts async ones to the waiting pool or
 * the quick pool according to their lane. run_now runs the body under an exception guard, and
 * finish either replies or, for a paused step, puts the rest on a quick-pool timer. The command
 * map is filled by the add calls and afterwards only read.
 */
#include "shell/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <spdlog/spdlog.h>

#include "application/elastic_pool.hpp"

namespace korvala::shell {

// Example: key "cursorX", command "show_recording_overlay" and detail D give "invalid args
// `cursorX` for command `show_recording_overlay`: D".
std::string invalid_args(const std::string& key, const std::string& command, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

// The error a body gives when the state it needs has not yet been registered in the state
// registry.
std::string state_not_managed(const std::string& command) {
    return "state not managed for field `state` on command `" + command +
           "`. The application state is not ready yet";
}

namespace {

// Runs one part of a command; a stray exception becomes the command's error.
template <class Body>
Step guarded(const std::string& name, Body&& body) {
    // Both catch branches turn the exception into a failed Step, so finish still replies exactly
    // once, with false.
    try {
        return body();
    } catch (const std::exception& e) {
        spdlog::error("Command {} failed unexpectedly: {}", name, e.what());
        return Step::now(fail(std::string("Internal error: ") + e.what()));
    } catch (...) {
        spdlog::error("Command {} failed unexpectedly", name);
        return Step::now(fail("Internal error"));
    }
}

// A parse failure replies at once and the body never runs; the parsed document, with its record of
// duplicate keys, moves into the CallArgs that arg reads.
RawSteppedBody stepped(CommandBody body) {
    return [body = std::move(body)](const std::string& name, std::string& args_json) -> Step {
        auto doc = json::parse_document(args_json);
        if (!doc) return Step::now(fail("invalid args for command `" + name + "`: " + doc.error().message));
        return Step::now(body(CallArgs{name, std::move(*doc)}));
    };
}

// The body's Step is passed on as is, so it may carry a delay and a rest.
RawSteppedBody stepped(SteppedBody body) {
    return [body = std::move(body)](const std::string& name, std::string& args_json) -> Step {
        auto doc = json::parse_document(args_json);
        if (!doc) return Step::now(fail("invalid args for command `" + name + "`: " + doc.error().message));
        return body(CallArgs{name, std::move(*doc)});
    };
}

// No parse: the body gets the call's own mutable text and its plain result is wrapped as an
// immediate Step.
RawSteppedBody stepped(RawCommandBody body) {
    return [body = std::move(body)](const std::string& name, std::string& args_json) -> Step {
        return Step::now(body(name, args_json));
    };
}

// The only wrapper that yields the three-argument form, which is stored in caller_body while body
// stays empty.
CallerSteppedBody stepped(CallerBody body) {
    return [body = std::move(body)](const std::string& name, std::string& args_json, const std::string& caller) -> Step {
        auto doc = json::parse_document(args_json);
        if (!doc) return Step::now(fail("invalid args for command `" + name + "`: " + doc.error().message));
        return Step::now(body(CallArgs{name, std::move(*doc)}, caller));
    };
}

}  // namespace

Dispatcher::Dispatcher(std::size_t async_threads, std::size_t quick_threads)
    : quick_threads_(quick_threads),
      pool_(std::make_unique<application::ElasticPool>(async_threads, kMaxWaitingThreads)),
      quick_pool_(std::make_unique<asio::thread_pool>(quick_threads)) {}

Dispatcher::~Dispatcher() {
    // Waiting commands may still hand their rest to the quick workers.
    if (pool_) pool_->join();
    if (quick_pool_) quick_pool_->join();
}

// Like every add below, this overwrites any entry already under the name.
void Dispatcher::add(const std::string& name, Runs runs, CommandBody body, Lane lane) {
    commands_[name] = CommandEntry{runs, lane, stepped(std::move(body))};
}

void Dispatcher::add_raw(const std::string& name, Runs runs, RawCommandBody body, Lane lane) {
    commands_[name] = CommandEntry{runs, lane, stepped(std::move(body))};
}

void Dispatcher::add_stepped(const std::string& name, Runs runs, SteppedBody body, Lane lane) {
    commands_[name] = CommandEntry{runs, lane, stepped(std::move(body))};
}

void Dispatcher::add_raw_stepped(const std::string& name, Runs runs, RawSteppedBody body, Lane lane) {
    commands_[name] = CommandEntry{runs, lane, std::move(body)};
}

// The entry's body stays empty; run_now checks caller_body first.
void Dispatcher::add_with_caller(const std::string& name, Runs runs, CallerBody body, Lane lane) {
    commands_[name] = CommandEntry{runs, lane, {}, stepped(std::move(body))};
}

bool Dispatcher::has(const std::string& name) const { return commands_.count(name) > 0; }

std::optional<Runs> Dispatcher::runs(const std::string& name) const {
    auto it = commands_.find(name);
    if (it == commands_.end()) return std::nullopt;
    return it->second.runs;
}

// An empty caller label, which caller bodies receive as "not said".
void Dispatcher::invoke(const std::string& name, std::string args_json, Reply reply) {
    invoke(name, std::move(args_json), std::move(reply), std::string());
}

// Unknown names reply false with the message dumped as a JSON string, for example the text
// "Command foo not found" in quotes.
void Dispatcher::invoke(const std::string& name, std::string args_json, Reply reply, const std::string& caller) {
    auto it = commands_.find(name);
    if (it == commands_.end()) {
        reply(false, json::dump_compact(json::Json("Command " + name + " not found")));
        return;
    }
    if (it->second.runs == Runs::Main) {
        run_now(name, it->second, args_json, reply, caller);
        return;
    }
    // The entry is copied into the job, so a later re-registration does not change a call already
    // queued. The job captures this, and the destructor joins both pools before the members go.
    auto job = [this, name, entry = it->second, args = std::move(args_json), reply = std::move(reply),
                caller]() mutable {
        run_now(name, entry, args, reply, caller);
    };
    if (it->second.lane == Lane::Quick)
        asio::post(*quick_pool_, std::move(job));
    else
        pool_->post(std::move(job));
}

void Dispatcher::run_now(const std::string& name, const CommandEntry& entry, std::string& args_json,
                         const Reply& reply, const std::string& caller) {
    // An empty text becomes "{}", so parsing bodies see an empty object and raw bodies get "{}".
    if (args_json.empty()) args_json = "{}";
    finish(name, guarded(name, [&] {
               return entry.caller_body ? entry.caller_body(name, args_json, caller) : entry.body(name, args_json);
           }),
           reply);
}

void Dispatcher::finish(const std::string& name, Step step, const Reply& reply) {
    // The shared timer lives in its own handler until that handler runs. The rest's result is
    // wrapped with Step::now, so the second finish replies and cannot pause again.
    if (step.rest) {
        // A timer, not a sleeping worker: the pause holds no thread.
        auto timer = std::make_shared<asio::steady_timer>(quick_pool_->get_executor(), step.delay);
        timer->async_wait([this, timer, name, rest = std::move(step.rest), reply](const asio::error_code&) {
            finish(name, guarded(name, [&] { return Step::now(rest()); }), reply);
        });
        return;
    }
    // On success the value is dumped compact with ok set to true; on failure the error message is
    // dumped as a JSON string with ok false.
    if (step.result) {
        reply(true, json::dump_compact(*step.result));
        return;
    }
    reply(false, json::dump_compact(json::Json(step.result.error().message)));
}

// A joined asio thread_pool has no threads left to run new work, so the quick pool is rebuilt for
// later async calls and timers; only pool_ is joined without being replaced here.
void Dispatcher::drain() {
    if (pool_) pool_->join();
    if (quick_pool_) {
        quick_pool_->join();
        quick_pool_ = std::make_unique<asio::thread_pool>(quick_threads_);
    }
}

}  // namespace korvala::shell
