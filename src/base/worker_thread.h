#pragma once

// One thread that runs the tasks posted to it, in order, and lives as long as
// its WorkerThread: for work whose children must not outlive the thread that
// spawned them (Linux ends a child when that thread ends, if the child asked
// for a parent-death signal, as Tor does here).

#include <condition_variable>
#include <deque>
#include <memory>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_starter.h"

namespace velmora {

class WorkerThread {
 public:
  // The error of `startThread` when it could not start the thread.
  static Result<std::unique_ptr<WorkerThread>> start(const ThreadStarter& startThread);
  // The thread ends once the task it runs, if any, returns; tasks that have
  // not begun are dropped. Does not wait for the thread.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void post(ThreadTask task);

 private:
  struct Queue {
    Mutex mu;
    std::condition_variable changed;
    std::deque<ThreadTask> tasks GUARDED_BY(mu);
    bool closing GUARDED_BY(mu) = false;
  };
  explicit WorkerThread(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  static void serve(const std::shared_ptr<Queue>& queue);

  const std::shared_ptr<Queue> queue_;
};

}  // namespace velmora
