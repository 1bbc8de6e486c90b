// The HTTP server's workers: a core of threads that always wait for connections, and more started
// whenever every worker is busy (up to a cap), so that a quick request such as the health poll
// never queues behind slow ones (model calls, downloads, long imports). Threads above the core end
// after a while without work. Past the cap, connections wait in order.
//
// Thread-safe; shutdown() waits for every worker to finish its connection.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace carrel {

class ElasticWorkerPool final : public httplib::TaskQueue {
 public:
  ElasticWorkerPool(std::size_t core, std::size_t cap);
  ~ElasticWorkerPool() override;
  ElasticWorkerPool(const ElasticWorkerPool&) = delete;
  ElasticWorkerPool& operator=(const ElasticWorkerPool&) = delete;

  // Queues a connection's work; false once shutdown() has begun.
  bool enqueue(std::function<void()> job) override;
  void shutdown() override;

  std::size_t threads() const;

 private:
  void work();

  const std::size_t core_, cap_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0, idle_ = 0;
  bool stopping_ = false;
};

}  // namespace carrel
