#pragma once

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

namespace korvala::shell {

enum class Runs { Main, Async };

// A command's body: reads its arguments and states, does the work, and gives
// the reply value or the finished error text.
using CommandBody = std::function<Result<json::Json>(const CallArgs& call)>;

// A body that reads the argument text itself, for arguments too large to be
// worth a parsed tree (a recording sent as a list of byte values). It gets
// the command's name and the call's own copy of the text as sent ("{}" for
// an empty text), which it may change or take over.
using RawCommandBody = std::function<Result<json::Json>(const std::string& command, std::string& args_json)>;

struct CommandEntry {
    Runs runs = Runs::Main;
    CommandBody body;
    RawCommandBody raw_body;  // set instead of `body` by add_raw
};

// The reply channel: called exactly once per call, from any thread.
using Reply = std::function<void(bool ok, const std::string& json_text)>;

class Dispatcher {
public:
    // `async_threads`: the shell's worker pool for commands that wait.
    explicit Dispatcher(std::size_t async_threads = 16);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void add(const std::string& name, Runs runs, CommandBody body);
    void add_raw(const std::string& name, Runs runs, RawCommandBody body);
    bool has(const std::string& name) const;
    std::optional<Runs> runs(const std::string& name) const;

    // Main commands run before this returns; async ones are handed to the
    // pool and reply later. Unknown names, bad arguments and stray
    // exceptions all reply with a text. An async call keeps the text it is
    // given (moved in, never copied when passed as an rvalue).
    void invoke(const std::string& name, std::string args_json, Reply reply);

    // Waits for running async commands (for an orderly shutdown and tests).
    void drain();

private:
    void run_now(const std::string& name, const CommandEntry& entry, std::string& args_json, const Reply& reply);

    std::size_t async_threads_;
    std::unordered_map<std::string, CommandEntry> commands_;
    std::unique_ptr<asio::thread_pool> pool_;
};

std::string state_not_managed(const std::string& command);

}  // namespace korvala::shell
