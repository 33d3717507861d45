// One long-lived thread for the tasks posted to it.

#include "base/worker_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "failing_starter.h"

namespace velmora {
namespace {

TEST(WorkerThread, RunsThePostedTasksInOrderOnOneThreadOfItsOwn) {
  auto worker = WorkerThread::start(startDetachedThread);
  ASSERT_TRUE(worker) << worker.error().message();
  std::mutex mu;
  std::condition_variable done;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    (*worker)->post([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      done.notify_all();
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[1], threads[0]);
  EXPECT_EQ(threads[2], threads[0]);
}

TEST(WorkerThread, WithoutAThreadToGiveItIsAnError) {
  const auto worker = WorkerThread::start(testing::failingStarter(1));
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error().message(), "could not start a thread: none for this test");
}

}  // namespace
}  // namespace velmora
