#include "application/elastic_pool.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace korvala::application {

ElasticPool::ElasticPool(std::size_t core_threads, std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : core_threads_(std::max<std::size_t>(1, core_threads)),
      max_threads_(std::max(core_threads_, max_threads)),
      idle_exit_(idle_exit) {}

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

void ElasticPool::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    reap_retired();
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_ && workers_.size() < max_threads_) {
        const std::size_t id = next_id_++;
        workers_.emplace(id, std::thread([this, id] { work(id); }));
    } else {
        work_cv_.notify_one();
    }
}

void ElasticPool::work(std::size_t id) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool woken = work_cv_.wait_for(lock, idle_exit_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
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
            if (busy_ == 0 && queue_.empty()) done_cv_.notify_all();
            continue;
        }
        if (stopping_) return;
        if (!woken && workers_.size() - retired_.size() > core_threads_) {
            retired_.push_back(id);
            return;
        }
    }
}

void ElasticPool::join() {
    std::map<std::size_t, std::thread> ending;
    {
        std::unique_lock lock(mutex_);
        done_cv_.wait(lock, [this] { return busy_ == 0 && queue_.empty(); });
        stopping_ = true;
        ending.swap(workers_);
        retired_.clear();
        work_cv_.notify_all();
    }
    for (auto& [id, worker] : ending) worker.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

}  // namespace korvala::application
