#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "domain/json.hpp"
#include "domain/result.hpp"
#include "shell/command_args.hpp"

namespace asio {
class thread_pool;
}
namespace korvala::application {
class ElasticPool;
}

namespace korvala::shell {

enum class Runs { Main, Async };

// The workers an async command takes. Commands that may wait long (on a
// provider, a download or a lock held across one) have workers of their own,
// so that commands that only touch windows or state never queue behind them.
enum class Lane { Waiting, Quick };

// A command's body: reads its arguments and states, does the work, and gives
// the reply value or the finished error text.
using CommandBody = std::function<Result<json::Json>(const CallArgs& call)>;

// A body that reads the argument text itself, for arguments too large to be
// worth a parsed tree (a recording sent as a list of byte values). It gets
// the command's name and the call's own copy of the text as sent ("{}" for
// an empty text), which it may change or take over.
using RawCommandBody = std::function<Result<json::Json>(const std::string& command, std::string& args_json)>;

// What a command that pauses gives back: its result now, or the rest of its
// work to run once `delay` has passed. No worker is held during the pause;
// the rest runs on a quick worker and its result is the reply.
struct Step {
    Result<json::Json> result = nullptr;
    std::chrono::milliseconds delay{0};
    std::function<Result<json::Json>()> rest;

    static Step now(Result<json::Json> result) { return Step{std::move(result), {}, {}}; }
    static Step after(std::chrono::milliseconds delay, std::function<Result<json::Json>()> rest) {
        return Step{nullptr, delay, std::move(rest)};
    }
};

using SteppedBody = std::function<Step(const CallArgs& call)>;
using RawSteppedBody = std::function<Step(const std::string& command, std::string& args_json)>;

// A body that also learns the label of the window whose page called (empty
// when the caller does not say).
using CallerBody = std::function<Result<json::Json>(const CallArgs& call, const std::string& caller)>;
using CallerSteppedBody = std::function<Step(const std::string& command, std::string& args_json, const std::string& caller)>;

struct CommandEntry {
    Runs runs = Runs::Main;
    Lane lane = Lane::Waiting;
    RawSteppedBody body;  // every kind of body, reading the text as sent
    CallerSteppedBody caller_body;  // instead of `body` for a body that asks for its caller
};

// The reply channel: called exactly once per call, from any thread.
using Reply = std::function<void(bool ok, const std::string& json_text)>;

class Dispatcher {
public:
    // `async_threads`: the shell's workers kept for commands that wait; more
    // are started while all are busy, up to kMaxWaitingThreads, so calls
    // hanging at one server never hold up those to another.
    // `quick_threads`: those for async commands that only touch windows or
    // state, and for the rest of a command after a pause.
    explicit Dispatcher(std::size_t async_threads = 16, std::size_t quick_threads = 4);
    static constexpr std::size_t kMaxWaitingThreads = 128;
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void add(const std::string& name, Runs runs, CommandBody body, Lane lane = Lane::Waiting);
    void add_raw(const std::string& name, Runs runs, RawCommandBody body, Lane lane = Lane::Waiting);
    void add_stepped(const std::string& name, Runs runs, SteppedBody body, Lane lane = Lane::Waiting);
    void add_raw_stepped(const std::string& name, Runs runs, RawSteppedBody body, Lane lane = Lane::Waiting);
    void add_with_caller(const std::string& name, Runs runs, CallerBody body, Lane lane = Lane::Waiting);
    bool has(const std::string& name) const;
    std::optional<Runs> runs(const std::string& name) const;

    // Main commands run before this returns; async ones are handed to the
    // pool and reply later. Unknown names, bad arguments and stray
    // exceptions all reply with a text. An async call keeps the text it is
    // given (moved in, never copied when passed as an rvalue).
    void invoke(const std::string& name, std::string args_json, Reply reply);
    // The same for a call from the page of the window `caller`.
    void invoke(const std::string& name, std::string args_json, Reply reply, const std::string& caller);

    // Waits for running async commands and paused ones (for an orderly
    // shutdown and tests).
    void drain();

private:
    void run_now(const std::string& name, const CommandEntry& entry, std::string& args_json, const Reply& reply,
                 const std::string& caller);
    void finish(const std::string& name, Step step, const Reply& reply);

    std::size_t quick_threads_;
    std::unordered_map<std::string, CommandEntry> commands_;
    std::unique_ptr<application::ElasticPool> pool_;
    std::unique_ptr<asio::thread_pool> quick_pool_;
};

std::string state_not_managed(const std::string& command);

}  // namespace korvala::shell
