#include "shell/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <spdlog/spdlog.h>

namespace korvala::shell {

std::string invalid_args(const std::string& key, const std::string& command, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

std::string state_not_managed(const std::string& command) {
    return "state not managed for field `state` on command `" + command +
           "`. The application state is not ready yet";
}

Dispatcher::Dispatcher(std::size_t async_threads)
    : async_threads_(async_threads), pool_(std::make_unique<asio::thread_pool>(async_threads)) {}

Dispatcher::~Dispatcher() {
    if (pool_) pool_->join();
}

void Dispatcher::add(const std::string& name, Runs runs, CommandBody body) {
    commands_[name] = CommandEntry{runs, std::move(body), {}};
}

void Dispatcher::add_raw(const std::string& name, Runs runs, RawCommandBody body) {
    commands_[name] = CommandEntry{runs, {}, std::move(body)};
}

bool Dispatcher::has(const std::string& name) const { return commands_.count(name) > 0; }

std::optional<Runs> Dispatcher::runs(const std::string& name) const {
    auto it = commands_.find(name);
    if (it == commands_.end()) return std::nullopt;
    return it->second.runs;
}

void Dispatcher::invoke(const std::string& name, std::string args_json, Reply reply) {
    auto it = commands_.find(name);
    if (it == commands_.end()) {
        reply(false, json::dump_compact(json::Json("Command " + name + " not found")));
        return;
    }
    if (it->second.runs == Runs::Main) {
        run_now(name, it->second, args_json, reply);
        return;
    }
    asio::post(*pool_, [this, name, entry = it->second, args = std::move(args_json), reply = std::move(reply)]() mutable {
        run_now(name, entry, args, reply);
    });
}

void Dispatcher::run_now(const std::string& name, const CommandEntry& entry, std::string& args_json,
                         const Reply& reply) {
    std::string error;
    try {
        if (args_json.empty()) args_json = "{}";
        auto result = [&]() -> Result<json::Json> {
            if (entry.raw_body) return entry.raw_body(name, args_json);
            auto doc = json::parse_document(args_json);
            if (!doc) return fail("invalid args for command `" + name + "`: " + doc.error().message);
            return entry.body(CallArgs{name, std::move(*doc)});
        }();
        if (result) {
            reply(true, json::dump_compact(*result));
            return;
        }
        error = result.error().message;
    } catch (const std::exception& e) {
        spdlog::error("Command {} failed unexpectedly: {}", name, e.what());
        error = std::string("Internal error: ") + e.what();
    } catch (...) {
        spdlog::error("Command {} failed unexpectedly", name);
        error = "Internal error";
    }
    reply(false, json::dump_compact(json::Json(error)));
}

void Dispatcher::drain() {
    if (pool_) {
        pool_->join();
        pool_ = std::make_unique<asio::thread_pool>(async_threads_);
    }
}

}  // namespace korvala::shell
