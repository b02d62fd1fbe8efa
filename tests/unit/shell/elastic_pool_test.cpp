#include "application/elastic_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
    for (int n = 1; n <= 6; ++n) pool.post(job(n));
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
    for (int n = 0; n < 3; ++n) pool.post(job(10 + n));
    EXPECT_TRUE(eventually([&] { return count() == 9; }));
    EXPECT_TRUE(eventually([&] { return pool.threads() == 1; }));
}

}  // namespace
}  // namespace korvala::application
