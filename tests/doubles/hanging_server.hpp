#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvala::testing {

// A loopback TCP server that takes every connection and never reads or
// answers, until stopped.
class HangingServer {
public:
    HangingServer();
    ~HangingServer();
    HangingServer(const HangingServer&) = delete;
    HangingServer& operator=(const HangingServer&) = delete;

    // An OpenAI-style base on this server.
    std::string url() const;
    std::size_t connections() const;
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const;
    // Ends every hanging call at once.
    void stop();

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int> clients_;
};

}  // namespace korvala::testing
