#include "application/elastic_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <system_error>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/dispatcher.hpp"

namespace korvala::application {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (!condition() && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return condition();
}

TEST(ElasticPool, GrowsToItsBoundThenQueuesInOrderAndShrinksWhenIdle) {
    ElasticPool pool(1, 3, 200ms);
    std::mutex mutex;
    std::condition_variable cv;
    int released = 0;  // jobs up to this number may end
    std::vector<int> started;
    auto job = [&](int n) {
        return [&, n] {
            std::unique_lock lock(mutex);
            started.push_back(n);
            cv.wait(lock, [&] { return n <= released || n > 3; });
        };
    };
    for (int n = 1; n <= 6; ++n) ASSERT_TRUE(pool.post(job(n)));
    auto count = [&] {
        std::lock_guard lock(mutex);
        return started.size();
    };
    ASSERT_TRUE(eventually([&] { return count() == 3; })) << "three blocked jobs should each have a worker";
    EXPECT_EQ(pool.threads(), 3u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count(), 3u) << "past the bound jobs wait";

    // One worker comes free: the waiting jobs take it one after another.
    {
        std::lock_guard lock(mutex);
        released = 1;
    }
    cv.notify_all();
    ASSERT_TRUE(eventually([&] { return count() == 6; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(std::vector<int>(started.begin() + 3, started.end()), (std::vector<int>{4, 5, 6}));
        released = 3;
    }
    cv.notify_all();
    pool.join();

    // Workers beyond the one kept end once idle.
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(pool.post(job(10 + n)));
    EXPECT_TRUE(eventually([&] { return count() == 9; }));
    EXPECT_TRUE(eventually([&] { return pool.threads() == 1; }));
}

// Starts `allowed` threads, then fails as std::thread does when the system
// has none left.
ElasticPool::ThreadStarter starter_allowing(int allowed, std::atomic<int>& started) {
    return [allowed, &started](std::function<void()> body) {
        if (started.fetch_add(1) >= allowed) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
        return std::thread(std::move(body));
    };
}

// A job is taken only where a worker will run it: never queued for no worker
// (no answer at all), never both refused and run (two answers).
TEST(ElasticPool, AJobThatNoWorkerCanTakeIsRefusedAndNeverRuns) {
    std::atomic<int> attempts{0};
    std::atomic<int> runs{0};
    {
        ElasticPool pool(2, 4, 30s, starter_allowing(0, attempts));
        EXPECT_FALSE(pool.post([&] { ++runs; }));
        EXPECT_FALSE(pool.post([&] { ++runs; }));
        pool.join();
    }
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(attempts.load(), 2);

    // One worker started, the second not: the next job waits for the busy
    // worker and runs once it is free.
    attempts = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        ElasticPool pool(1, 4, 30s, starter_allowing(1, attempts));
        ASSERT_TRUE(pool.post([&, released] {
            released.wait();
            ++runs;
        }));
        ASSERT_TRUE(pool.post([&] { ++runs; }));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(runs.load(), 0);
        release.set_value();
        pool.join();
    }
    EXPECT_EQ(runs.load(), 2);
}

TEST(CommandWire, EveryAsyncCallIsAnsweredOnceWhenNoWorkerCanBeStarted) {
    std::atomic<int> attempts{0};
    shell::Dispatcher dispatcher(1, 1, starter_allowing(0, attempts));
    std::atomic<int> bodies{0};
    dispatcher.add("waits", shell::Runs::Async, [&](const shell::CallArgs&) -> Result<json::Json> {
        ++bodies;
        return json::Json("ran");
    });
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> replies;
    for (int i = 0; i < 3; ++i) {
        dispatcher.invoke("waits", "{}", [&](bool ok, const std::string& text) {
            std::lock_guard lock(mutex);
            replies.emplace_back(ok, text);
        });
    }
    dispatcher.drain();
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex);
    ASSERT_EQ(replies.size(), 3u);
    for (const auto& [ok, text] : replies) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, R"("Internal error: the command could not be started")");
    }
    EXPECT_EQ(bodies.load(), 0);
}

}  // namespace
}  // namespace korvala::application
