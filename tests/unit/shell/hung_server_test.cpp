// Provider calls hanging at one server must not delay calls to another, for
// commands and for runs started by hotkeys alike.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "application/hotkey_runtime.hpp"
#include "commands/execute_commands.hpp"
#include "doubles/app_state_fixture.hpp"
#include "doubles/fake_http_server.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "shell/dispatcher.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kHung = 24;

// Takes every connection and never answers, until stopped.
class HangingServer {
public:
    HangingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 256) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot listen";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                std::lock_guard lock(mutex_);
                clients_.push_back(client);
            }
        });
    }
    ~HangingServer() { stop(); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return clients_.size();
    }
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
        const auto deadline = Clock::now() + limit;
        while (connections() < count && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        return connections() >= count;
    }
    // Ends every hanging call at once.
    void stop() {
        if (fd_ < 0) return;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        fd_ = -1;
        std::lock_guard lock(mutex_);
        for (int client : clients_) ::close(client);
        clients_.clear();
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int> clients_;
};

void answer_quickly(FakeHttpServer& server) {
    server.post("/v1/chat/completions", [](const RecordedRequest&, httplib::Response& res) {
        res.set_content(openai_event("healthy answer") + "data: [DONE]\n\n", "text/event-stream");
    });
    server.start();
}

class HungServer : public ProviderTest {
protected:
    HangingServer hanging;
    FakeHttpServer healthy;
};

TEST_F(HungServer, CommandsToAHealthyConnectionAnswerAsFastAsAlone) {
    answer_quickly(healthy);
    AppStateFixture app;
    shell::StateRegistry states;
    app.manage(states);
    app.board->set_text_as_other_app("clip text");
    shell::Dispatcher dispatcher;  // as the shell makes it
    commands::register_execute_commands(dispatcher, states);
    auto ask = [&dispatcher] {
        auto done = std::make_shared<std::promise<std::string>>();
        auto reply = done->get_future();
        dispatcher.invoke("execute_quick_prompt", R"({"request":{"prompt_text":"Summarise"}})",
                          [done](bool, const std::string& text) { done->set_value(text); });
        return reply;
    };
    auto timed = [&] {
        const auto sent = Clock::now();
        auto reply = ask();
        if (reply.wait_for(20s) != std::future_status::ready) return std::optional<Clock::duration>();
        EXPECT_EQ(reply.get(), R"({"result":"healthy answer"})");
        return std::optional<Clock::duration>(Clock::now() - sent);
    };

    app.use_llm_connection(healthy.url() + "/v1");
    auto alone = timed();
    ASSERT_TRUE(alone);

    app.use_llm_connection(hanging.url());
    std::vector<std::future<std::string>> hung;
    for (int i = 0; i < kHung; ++i) hung.push_back(ask());
    EXPECT_TRUE(hanging.wait_for_connections(kHung, 10s)) << hanging.connections() << " calls reached the server";
    app.use_llm_connection(healthy.url() + "/v1");
    auto beside = timed();
    hanging.stop();
    for (auto& call : hung) call.wait();
    ASSERT_TRUE(beside) << "the healthy call waited behind the hung ones";
    EXPECT_LT(*beside, *alone + 2s);
}

TEST_F(HungServer, HotkeyRunsToAHealthyServerAnswerAsFastAsAlone) {
    answer_quickly(healthy);
    application::HotkeyRuntime runtime;  // as the setup makes it
    auto call = [&runtime](const std::string& base) {
        return runtime.block_on<bool>([base] {
            domain::ProviderConfig config;
            config.model = "m";
            providers::OpenAiCompatProvider provider(providers::ClientOptions{base, std::nullopt, 60s});
            return provider.complete(one_message(), config).has_value();
        });
    };
    // Started apart, so that a run stuck behind others never blocks the test.
    auto start_healthy = [&] {
        return std::async(std::launch::async, [&] {
            const auto sent = Clock::now();
            EXPECT_TRUE(call(healthy.url() + "/v1"));
            return Clock::now() - sent;
        });
    };
    auto alone = start_healthy();
    ASSERT_EQ(alone.wait_for(20s), std::future_status::ready);
    const auto alone_took = alone.get();

    std::vector<std::future<bool>> hung;
    for (int i = 0; i < kHung; ++i) hung.push_back(std::async(std::launch::async, [&] { return call(hanging.url()); }));
    EXPECT_TRUE(hanging.wait_for_connections(kHung, 10s)) << hanging.connections() << " runs reached the server";
    auto beside = start_healthy();
    const bool answered = beside.wait_for(20s) == std::future_status::ready;
    hanging.stop();
    for (auto& run : hung) EXPECT_FALSE(run.get());
    ASSERT_TRUE(answered) << "the healthy run waited behind the hung ones";
    EXPECT_LT(beside.get(), alone_took + 2s);
}

}  // namespace
}  // namespace korvala::testing
