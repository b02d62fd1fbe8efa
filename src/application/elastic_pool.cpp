/*
 * A thread pool that grows while work is waiting and shrinks back to its core when idle. post
 * queues jobs in one FIFO deque under mutex_ and starts a new worker when the queue already holds
 * as many jobs as there are idle workers, up to max_threads_. A worker that times out idle while
 * more than core_threads_ are alive records itself in retired_ and returns, and the next post
 * joins and erases it. idle_ and busy_ count waiting and running workers, and done_cv_ tells join
 * and wait_idle_until when nothing runs or waits.
 */
#include "application/elastic_pool.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace korvala::application {

// Example: core 0 and max 0 give 1 and 1; core 4 and max 2 give 4 and 4.
ElasticPool::ElasticPool(std::size_t core_threads, std::size_t max_threads, std::chrono::milliseconds idle_exit,
                         ThreadStarter start)
    : core_threads_(std::max<std::size_t>(1, core_threads)),
      max_threads_(std::max(core_threads_, max_threads)),
      idle_exit_(idle_exit),
      start_(start ? std::move(start) : [](std::function<void()> body) { return std::thread(std::move(body)); }) {}

ElasticPool::~ElasticPool() { join(); }

std::size_t ElasticPool::threads() const {
    std::lock_guard lock(mutex_);
    return workers_.size() - retired_.size();
}

// Retired workers hold nothing more than their exit: joining them is quick.
void ElasticPool::reap_retired() {
    for (auto id : retired_) {
        auto found = workers_.find(id);
        if (found == workers_.end()) continue;
        found->second.join();
        workers_.erase(found);
    }
    retired_.clear();
}

// Called with the lock held; the new worker waits for it.
void ElasticPool::start_worker() {
    const std::size_t id = next_id_++;
    // The slot is made first so that workers_.size() counts the new worker; if start_ throws, the
    // empty slot is erased and the exception goes back to post.
    auto slot = workers_.try_emplace(id).first;
    try {
        slot->second = start_([this, id] { work(id); });
    } catch (...) {
        workers_.erase(slot);
        throw;
    }
}

bool ElasticPool::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    reap_retired();
    try {
        // Example: with two idle workers and two queued jobs, the queue already claims both, so
        // this job starts a worker if the pool is below max; with one job queued and two idle
        // workers, none is started.
        if (queue_.size() >= idle_ && workers_.size() < max_threads_) start_worker();
    } catch (const std::exception& e) {
        // Queued only where a worker will take it, never to wait for none.
        if (workers_.empty()) {
            spdlog::error("No worker could be started for a job: {}", e.what());
            return false;
        }
        spdlog::warn("No further worker could be started; the job waits for a busy one: {}", e.what());
    }
    try {
        queue_.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
        spdlog::error("No room to queue a job");
        return false;
    }
    work_cv_.notify_one();
    return true;
}

void ElasticPool::work(std::size_t id) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool woken = work_cv_.wait_for(lock, idle_exit_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        // Queued jobs are taken even while stopping_ is set, so join runs every job before any
        // worker exits.
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                spdlog::error("A pooled job ended with an exception: {}", e.what());
            } catch (...) {
                spdlog::error("A pooled job ended with an exception");
            }
            lock.lock();
            --busy_;
            // Wakes join and wait_idle_until when the last running job ends with nothing queued.
            if (busy_ == 0 && queue_.empty()) done_cv_.notify_all();
            continue;
        }
        if (stopping_) return;
        // Only a worker whose wait timed out retires, and only while more than core_threads_ live
        // workers remain, so the pool never drops below its core.
        if (!woken && workers_.size() - retired_.size() > core_threads_) {
            retired_.push_back(id);
            return;
        }
    }
}

bool ElasticPool::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return done_cv_.wait_until(lock, deadline, [this] { return busy_ == 0 && queue_.empty(); });
}

void ElasticPool::join() {
    std::map<std::size_t, std::thread> ending;
    {
        std::unique_lock lock(mutex_);
        // Waits for all work first, including jobs posted meanwhile, then swaps the threads out so
        // they are joined without holding the lock.
        done_cv_.wait(lock, [this] { return busy_ == 0 && queue_.empty(); });
        stopping_ = true;
        ending.swap(workers_);
        retired_.clear();
        work_cv_.notify_all();
    }
    for (auto& [id, worker] : ending) worker.join();
    std::lock_guard lock(mutex_);
    // Cleared so the pool takes and runs new jobs after join.
    stopping_ = false;
}

}  // namespace korvala::application
