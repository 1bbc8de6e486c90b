// Elastic worker pool: jobs in arrival order; a new thread whenever no idle one can take a job.
#include "worker_pool.hpp"

#include <chrono>
#include <thread>

namespace carrel {
namespace {

// How long a thread above the core waits for work before it ends.
constexpr auto kSpareThreadIdle = std::chrono::seconds(20);

}  // namespace

ElasticWorkerPool::ElasticWorkerPool(std::size_t core, std::size_t cap) : core_(core), cap_(std::max(core, cap)) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < core_; ++i) {
    ++threads_;
    std::thread([this] { work(); }).detach();
  }
}

ElasticWorkerPool::~ElasticWorkerPool() { shutdown(); }

bool ElasticWorkerPool::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size() && threads_ < cap_) {
    ++threads_;
    std::thread([this] { work(); }).detach();
  }
  wake_.notify_one();
  return true;
}

void ElasticWorkerPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  finished_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t ElasticWorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void ElasticWorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, kSpareThreadIdle, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty() && (stopping_ || (!woken && threads_ > core_))) break;
    if (jobs_.empty()) continue;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --threads_;
  finished_.notify_all();
}

}  // namespace carrel
