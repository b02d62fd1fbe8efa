/*
 * Listens on a loopback socket with a system-chosen port and runs a thread that accepts
 * connections and keeps them open without reading or writing. Clients therefore block until their
 * own timeouts or until stop(). stop() shuts the listening socket down to break the accept loop,
 * joins the thread, and then closes every accepted socket.
 */
#include "doubles/hanging_server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvala::testing {

using Clock = std::chrono::steady_clock;

HangingServer::HangingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 in the zeroed address lets the system pick a port, and getsockname reads back the one
    // chosen. A failure only marks the test failed; construction goes on.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 256) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        ADD_FAILURE() << "cannot listen";
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // accept4 fails once stop() has shut the socket down, and that ends the thread.
            if (client < 0) return;
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
        }
    });
}

HangingServer::~HangingServer() { stop(); }

std::string HangingServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

std::size_t HangingServer::connections() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
}

// Polls the count every 5 ms until it is reached or the limit passes.
bool HangingServer::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (connections() < count && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return connections() >= count;
}

void HangingServer::stop() {
    // fd_ of -1 marks a stopped server, so calling stop() and then the destructor does the work
    // only once.
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    fd_ = -1;
    std::lock_guard lock(mutex_);
    for (int client : clients_) ::close(client);
    clients_.clear();
}

}  // namespace korvala::testing
