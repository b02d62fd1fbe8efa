#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace korvala::application {

// Workers for jobs that may wait long on a server. A job never waits for a
// worker while fewer than `max_threads` are busy: the pool starts another
// one instead, so calls hanging at one server leave the others unaffected.
// Past the bound jobs wait in the order they came. Workers beyond
// `core_threads` end after `idle_exit` without work.
class ElasticPool {
public:
    // Starts a worker's thread; throws std::system_error when it cannot, as
    // std::thread's constructor does (the default).
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    ElasticPool(std::size_t core_threads, std::size_t max_threads,
                std::chrono::milliseconds idle_exit = std::chrono::seconds(30), ThreadStarter start = {});
    // Waits for the work already handed over.
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Hands the job over: it runs once. False when there is no worker and none
    // can be started: the job is dropped unrun and the caller answers for it.
    [[nodiscard]] bool post(std::function<void()> job);
    // Waits until every job handed over, including those posted meanwhile,
    // has run, then ends the workers. The pool takes new jobs afterwards.
    void join();
    // Waits until no job runs or waits, or until `deadline`; true when idle.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);
    // Workers alive now.
    std::size_t threads() const;

private:
    void work(std::size_t id);
    void start_worker();
    void reap_retired();

    const std::size_t core_threads_;
    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_exit_;
    const ThreadStarter start_;
    mutable std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> queue_;
    std::map<std::size_t, std::thread> workers_;
    std::vector<std::size_t> retired_;
    std::size_t next_id_ = 0;
    std::size_t idle_ = 0;
    std::size_t busy_ = 0;
    bool stopping_ = false;
};

}  // namespace korvala::application
