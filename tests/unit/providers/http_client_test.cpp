#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "doubles/hanging_server.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::providers {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;

class HttpExchange : public testing::ProviderTest {
protected:
    static http::Request request_to(const std::string& url, std::chrono::milliseconds timeout = 5s) {
        http::Request request;
        request.url = url;
        request.body = "{}";
        request.headers = {{"Content-Type", "application/json"}};
        request.timeout = timeout;
        return request;
    }

    static double seconds_since(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F(HttpExchange, TimeOutCoversASilentServerAndAStalledBody) {
    FakeHttpServer server;
    server.post("/silent", [&](const auto&, httplib::Response&) { server.stall(10s); });
    server.post("/stalled", [&](const auto&, httplib::Response& res) {
        server.reply_in_pieces(res, {"data: partial\n"}, "text/event-stream", 0ms, 10s);
    });
    server.start();

    auto start = std::chrono::steady_clock::now();
    http::BodyCollector silent_body;
    auto silent = http::post(request_to(server.url() + "/silent", 300ms), silent_body);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().stage, http::Stage::Send);
    EXPECT_NE(silent.error().message.find("timed out"), std::string::npos) << silent.error().message;

    http::BodyCollector stalled_body;
    auto stalled = http::post(request_to(server.url() + "/stalled", 300ms), stalled_body);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().stage, http::Stage::Read);
    EXPECT_EQ(stalled.error().status, 200);
    EXPECT_LT(seconds_since(start), 3.0);
}

// A recording's upload may take longer than the time-out on a slow link;
// while it keeps moving it goes on, and the answer still gets its own wait.
// Every other exchange keeps the limit on the whole. The server takes the
// body a MiB at a time, five times a second: far more of it than the socket
// buffers hold, for some 13 s. The time-out is 50 of the server's pauses:
// at the start of a suite on a busy machine, 25 of them were once too few.
TEST_F(HttpExchange, OnlyAnUploadPacedByProgressOutlastsTheTimeOut) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> answer_wait;
        bool passes;
    };
    const Case cases[] = {
        // The wait starts once the last byte is in the socket's buffers,
        // which the paced server still drains for a while.
        {"recording", 30s, true},
        {"chat", std::nullopt, false},
    };
    FakeHttpServer server;
    server.pace_reading(1 << 20, 200ms);
    server.post("/upload", [](const auto&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = request_to(server.url() + "/upload", 10s);
        request.body = std::string(64 << 20, 'x');
        request.answer_wait = c.answer_wait;
        const auto start = std::chrono::steady_clock::now();
        http::BodyCollector body;
        auto result = http::post(request, body);
        if (c.passes) {
            ASSERT_TRUE(result) << result.error().message << " (the server waited up to "
                                << server.longest_wait_for_body().count() << " ms for a piece of the body)";
            EXPECT_EQ(*result, 200);
            EXPECT_GT(seconds_since(start), 10.0) << "the upload never needed more than the time-out";
        } else {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().message.find("timed out"), std::string::npos) << result.error().message;
        }
    }
}

// An upload that stops moving fails after the time-out of silence, not after
// the much longer wait meant for the answer; so does an answer that does not
// come within its wait once the upload is all out.
TEST_F(HttpExchange, PacedUploadFailsOnASilenceAndOnALateAnswer) {
    FakeHttpServer server;
    server.pace_reading(1 << 20, 60s);
    server.post("/upload", [](const auto&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.start();
    FakeHttpServer slow;
    slow.post("/upload", [&](const auto&, httplib::Response& res) {
        slow.stall(30s);
        res.set_content("{}", "application/json");
    });
    slow.start();
    struct Case {
        const char* name;
        std::string url;
        std::size_t bytes;
        std::string message;
    };
    const Case cases[] = {
        {"stalled upload", server.url() + "/upload", 32 << 20, "Operation timed out: nothing sent for 1000 ms"},
        {"late answer", slow.url() + "/upload", 1 << 10, "Operation timed out: no answer 2000 ms after the upload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = request_to(c.url, 1s);
        request.body = std::string(c.bytes, 'x');
        request.answer_wait = 2s;
        const auto start = std::chrono::steady_clock::now();
        http::BodyCollector body;
        auto result = http::post(request, body);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().stage, http::Stage::Send);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_LT(seconds_since(start), 15.0);
    }
}

// The program's stop must not wait for the provider's time-out: exchanges
// with a server that took the connection and never answers give up at once.
TEST_F(HttpExchange, StopGivesUpExchangesWithASilentServerAtOnce) {
    testing::HangingServer server;
    std::stop_source stop;
    auto request = request_to(server.url() + "/chat/completions", 60s);
    request.stop = stop.get_token();
    constexpr std::size_t kCalls = 16;
    using Ended = std::pair<tl::expected<long, http::Failure>, std::chrono::steady_clock::time_point>;
    std::vector<std::future<Ended>> calls;
    // Started a sixteenth of a second apart, the exchanges' 1 s waits end at
    // every phase: a stop that did not end the waits would leave half of the
    // calls running for more than a quarter of a second.
    for (std::size_t i = 0; i < kCalls; ++i) {
        calls.push_back(std::async(std::launch::async, [&request] {
            http::BodyCollector body;
            auto result = http::post(request, body);
            return Ended{std::move(result), std::chrono::steady_clock::now()};
        }));
        std::this_thread::sleep_for(1000ms / kCalls);
    }
    ASSERT_TRUE(server.wait_for_connections(kCalls, 10s)) << server.connections() << " calls connected";
    std::this_thread::sleep_for(1500ms);  // well into the silence

    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    std::vector<double> took;
    for (auto& call : calls) {
        ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "a call outlived the stop";
        auto [result, ended] = call.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "the program is stopping");
        took.push_back(std::chrono::duration<double>(ended - stopped).count());
    }
    // The median: a busy machine may hold a few of the woken calls back.
    std::nth_element(took.begin(), took.begin() + kCalls / 2, took.end());
    EXPECT_LT(took[kCalls / 2], 0.25);

    // After the stop an exchange does not even connect.
    http::BodyCollector body;
    auto late = http::post(request, body);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "the program is stopping");
    EXPECT_EQ(server.connections(), kCalls);
}

TEST_F(HttpExchange, InvalidHeaderValueFailsAtSendTimeWithoutReachingTheServer) {
    FakeHttpServer server;
    server.post(".*", [](const auto&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.start();

    auto request = request_to(server.url() + "/x");
    request.headers.push_back({"Authorization", "Bearer key\r\nX-Injected: yes"});
    http::BodyCollector body;
    auto result = http::post(request, body);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, http::Stage::Send);
    EXPECT_EQ(result.error().message.find("key"), std::string::npos) << "the value must not be echoed";
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpExchange, LargeBodiesGoOutWithoutWaitingForAContinue) {
    FakeHttpServer server;
    server.post(".*", [](const auto&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.start();
    auto request = request_to(server.url() + "/x");
    request.body = std::string(2 * 1024 * 1024, ' ') + "{}";
    http::BodyCollector body;
    ASSERT_TRUE(http::post(request, body));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body.size(), request.body.size());
    EXPECT_FALSE(server.requests()[0].has_header("Expect"));
}

TEST_F(HttpExchange, CollectorAcceptsExactlyTheLimitAndStopsReadingOncePastIt) {
    FakeHttpServer server;
    const std::string exact(http::kMaxResponseBytes, 'a');
    server.post("/exact", [&](const auto&, httplib::Response& res) { res.set_content(exact, "text/plain"); });
    // One byte too many, then the server would keep the reply open for long.
    server.post("/over", [&](const auto&, httplib::Response& res) {
        server.reply_in_pieces(res, {exact, "b"}, "text/plain", 0ms, 20s);
    });
    server.post("/error", [&](const auto&, httplib::Response& res) {
        res.status = 500;
        res.set_content(std::string(200'000, 'e'), "text/plain");
    });
    server.start();

    http::BodyCollector at_limit(http::kMaxResponseBytes);
    ASSERT_EQ(http::post(request_to(server.url() + "/exact"), at_limit), 200);
    EXPECT_FALSE(at_limit.over_limit());
    EXPECT_EQ(at_limit.body().size(), http::kMaxResponseBytes);

    auto start = std::chrono::steady_clock::now();
    http::BodyCollector over(http::kMaxResponseBytes);
    ASSERT_EQ(http::post(request_to(server.url() + "/over", 15s), over), 200);
    EXPECT_TRUE(over.over_limit());
    EXPECT_LT(seconds_since(start), 10.0);

    http::BodyCollector error_body(http::kMaxResponseBytes);
    ASSERT_EQ(http::post(request_to(server.url() + "/error"), error_body), 500);
    EXPECT_FALSE(error_body.over_limit());
    EXPECT_EQ(error_body.body().size(), 64u * 1024) << "only the start of an error body is kept";
}

TEST_F(HttpExchange, UpperCaseHttpProxyIsHonoured) {
    FakeHttpServer proxy;
    proxy.post(".*", [](const auto&, httplib::Response& res) { res.set_content("via proxy", "text/plain"); });
    proxy.start();
    testing::ScopedEnv env("HTTP_PROXY", proxy.url().c_str());

    http::BodyCollector body;
    ASSERT_EQ(http::post(request_to("http://127.0.0.1:9/v1/chat/completions"), body), 200);
    EXPECT_EQ(body.body(), "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://127.0.0.1:9/v1/chat/completions");
}

TEST_F(HttpExchange, AllProxyServesPlainHttpWhenNoSchemeVariableIsSet) {
    FakeHttpServer proxy;
    proxy.post(".*", [](const auto&, httplib::Response& res) { res.set_content("via all", "text/plain"); });
    proxy.start();
    testing::ScopedEnv env("ALL_PROXY", proxy.url().c_str());

    http::BodyCollector body;
    ASSERT_EQ(http::post(request_to("http://127.0.0.1:9/x"), body), 200);
    EXPECT_EQ(body.body(), "via all");
}

TEST_F(HttpExchange, HttpsProxyIsAskedForATunnel) {
    FakeHttpServer proxy;
    proxy.refuse_tunnels();
    proxy.start();
    testing::ScopedEnv env("HTTPS_PROXY", proxy.url().c_str());

    http::BodyCollector body;
    auto result = http::post(request_to("https://127.0.0.1:9/v1/messages"), body);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, http::Stage::Send);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    EXPECT_EQ(proxy.requests()[0].target, "127.0.0.1:9");
}

TEST_F(HttpExchange, NoProxyHostsGoDirect) {
    FakeHttpServer proxy;
    proxy.post(".*", [](const auto&, httplib::Response& res) { res.set_content("via proxy", "text/plain"); });
    proxy.start();
    FakeHttpServer target;
    target.post(".*", [](const auto&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
    target.start();
    testing::ScopedEnv env("HTTP_PROXY", proxy.url().c_str());
    testing::ScopedEnv bypass("NO_PROXY", "127.0.0.1");

    http::BodyCollector body;
    ASSERT_EQ(http::post(request_to(target.url() + "/x"), body), 200);
    EXPECT_EQ(body.body(), "direct");
    EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace korvala::providers
