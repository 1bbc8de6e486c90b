// The HTTP server's elastic worker pool: a quick job never waits behind slow ones, spare threads
// come and go, and shutdown finishes every job.
#include "worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace carrel {
namespace {

TEST(ElasticWorkerPool, QuickJobRunsWhileEveryCoreWorkerIsBusy) {
  ElasticWorkerPool pool(2, 8);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done = 0;
  for (int i = 0; i < 5; ++i) {
    pool.enqueue([released, &done] {
      released.wait();
      ++done;
    });
  }
  std::promise<void> quick;
  pool.enqueue([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_GE(pool.threads(), 6u);  // five held, one for the quick job

  // Past the cap, jobs wait for a free worker instead of being lost.
  for (int i = 0; i < 4; ++i)
    pool.enqueue([released, &done] {
      released.wait();
      ++done;
    });
  EXPECT_LE(pool.threads(), 8u);
  release.set_value();
  pool.shutdown();
  EXPECT_EQ(done, 9);
  EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
}  // namespace carrel
