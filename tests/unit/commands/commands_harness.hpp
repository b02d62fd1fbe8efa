/*
 * Connects the general, settings, connection and action command families to a real
 * shell::Dispatcher and StateRegistry over an AppStateFixture. call sends a command and blocks
 * until the dispatcher's callback hands the reply through a promise, and afterwards checks that
 * the fixture holds no locks. ok and error build on call and each expect one outcome. Snapshot
 * gathers both files on disk, the settings and catalogue in memory (each copied under its own
 * mutex), the stored secrets and the refresh count, so a refused call can be compared against it
 * with ==. invalid_args and missing_key rebuild the dispatcher's argument error texts.
 */
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "commands/action_commands.hpp"
#include "commands/connection_commands.hpp"
#include "commands/general.hpp"
#include "commands/settings_commands.hpp"
#include "domain/json.hpp"
#include "doubles/app_state_fixture.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::testing {

// One dispatcher reply; ok tells success apart from an error reply.
struct CommandReply {
    bool ok = false;
    std::string text;  // the reply as sent
    json::Json value;  // parsed, members in the order sent
};

// Lets gtest print a reply in failure messages, prefixed with "ok " or "error ".
inline std::ostream& operator<<(std::ostream& out, const CommandReply& reply) {
    return out << (reply.ok ? "ok " : "error ") << reply.text;
}

// The four command families on the real dispatcher, over the fixture's state.
class CommandsHarness {
public:
    // app is declared first, so it is built before states and dispatcher. With with_state false
    // the commands are still registered, but the fixture's state is never handed to the registry.
    explicit CommandsHarness(AppStateOptions options = {}, bool with_state = true) : app(std::move(options)) {
        commands::register_general_commands(dispatcher, states);
        commands::register_settings_commands(dispatcher, states);
        commands::register_connection_commands(dispatcher, states);
        commands::register_action_commands(dispatcher, states);
        if (with_state) app.manage(states);
    }

    // The callback may run on another thread, so the promise carries the reply back; capturing
    // done by reference is sound because get() waits for set_value. If the dispatcher never calls
    // back, the call waits forever. Both success and error texts are parsed as JSON.
    CommandReply call(const std::string& name, const std::string& args = "{}") {
        std::promise<CommandReply> done;
        dispatcher.invoke(name, args, [&](bool ok, const std::string& text) {
            done.set_value({ok, text, json::Json::parse(text)});
        });
        auto reply = done.get_future().get();
        // Every command must release the state mutexes before it replies.
        EXPECT_TRUE(app.locks_free()) << name << " left a lock held";
        return reply;
    }

    // The error text of a call that must fail.
    std::string error(const std::string& name, const std::string& args = "{}") {
        auto reply = call(name, args);
        EXPECT_FALSE(reply.ok) << name << " " << args << " succeeded: " << reply.text;
        // Error replies are normally JSON strings, which are unwrapped. Any other shape is
        // returned as raw text so the comparison still shows it.
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.text;
    }

    // The success value of a call that must succeed.
    json::Json ok(const std::string& name, const std::string& args = "{}") {
        auto reply = call(name, args);
        EXPECT_TRUE(reply.ok) << name << " " << args << " failed: " << reply.text;
        return reply.value;
    }

    // Counts every "refresh" event the fixture has recorded since it started, not just those from
    // the last call.
    std::size_t refreshes() const { return app.events->named("refresh").size(); }

    // What a refused call must leave as it was.
    struct Snapshot {
        std::string settings_file;
        std::string actions_file;
        settings::SettingsSchema settings;
        action_catalog::ActionCatalog catalog;
        std::map<std::string, std::string> secrets;
        std::size_t refreshes = 0;
        // Defaulted comparison covers every field, so any change to files, state, secrets or
        // refresh count makes a Snapshot unequal.
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() {
        Snapshot s;
        // Raw file text is kept, so even a rewrite that only changes formatting counts as a
        // change.
        s.settings_file = read_file(app.settings_path());
        s.actions_file = read_file(app.actions_path());
        {
            // Each lock is held only while its value is copied, one at a time.
            std::lock_guard lock(app.state->settings->mutex);
            s.settings = app.state->settings->document;
        }
        {
            std::lock_guard lock(app.state->action_catalog->mutex);
            s.catalog = app.state->action_catalog->value;
        }
        s.secrets = app.secrets->items();
        s.refreshes = refreshes();
        return s;
    }

    settings::SettingsSchema live_settings() {
        std::lock_guard lock(app.state->settings->mutex);
        return app.state->settings->document;
    }
    action_catalog::ActionCatalog live_catalog() {
        std::lock_guard lock(app.state->action_catalog->mutex);
        return app.state->action_catalog->value;
    }

    AppStateFixture app;
    shell::StateRegistry states;
    shell::Dispatcher dispatcher{2};
};

// "invalid args `key` for command `name`: " + detail
inline std::string invalid_args(const std::string& key, const std::string& command, const std::string& detail) {
    // Builds the exact text the dispatcher sends when an argument fails to parse.
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}
inline std::string missing_key(const std::string& key, const std::string& command) {
    // A missing key uses the same invalid-args frame, with the detail naming the command and key
    // again.
    return invalid_args(key, command, "command " + command + " missing required key " + key);
}

}  // namespace korvala::testing
