#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "doubles/memory_windows.hpp"
#include "host/event_hub.hpp"
#include "shell/dispatcher.hpp"

namespace httplib {
class Server;
}

namespace korvala::host {

// What the wire reaches besides the dispatcher: the doubles' inspection.
struct HostHooks {
    std::function<nlohmann::json()> clipboard;                     // GET /test/clipboard
    std::function<void(const nlohmann::json&)> set_clipboard;      // PUT /test/clipboard
    std::function<nlohmann::json()> keystrokes;                    // GET /test/keystrokes
    std::function<nlohmann::json()> hotkeys;                       // GET /test/hotkeys
    std::function<void(const nlohmann::json&)> press;              // POST /test/input
    std::function<nlohmann::json()> audio_capture;                 // GET /test/audio-capture
    // POST /test/audio-capture; an error text for a body it cannot use.
    std::function<std::optional<std::string>(const nlohmann::json&)> set_audio_capture;
    std::function<std::optional<std::string>(const nlohmann::json&)> set_audio_inputs;  // PUT /test/audio-inputs
};

// The command and event wire over HTTP on 127.0.0.1, plus the assets.
class HostServer {
public:
    HostServer(shell::Dispatcher& dispatcher, EventHub& events, testing::MemoryWindowHost& windows,
               testing::MemoryUrlOpener& urls, HostHooks hooks);
    ~HostServer();

    // Binds 127.0.0.1:port (0 picks one); returns the port or -1.
    int bind(int port);
    // Serves until stop().
    void listen();
    void stop();

private:
    void routes();

    shell::Dispatcher& dispatcher_;
    EventHub& events_;
    testing::MemoryWindowHost& windows_;
    testing::MemoryUrlOpener& urls_;
    HostHooks hooks_;
    // Main commands run one at a time, as on the program's main thread.
    std::mutex main_commands_;
    std::unique_ptr<httplib::Server> server_;
};

}  // namespace korvala::host
