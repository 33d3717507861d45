#include "base/worker_thread.h"

namespace velmora {

Result<std::unique_ptr<WorkerThread>> WorkerThread::start(const ThreadStarter& startThread) {
  auto queue = std::make_shared<Queue>();
  if (auto started = startThread([queue] { serve(queue); }); !started) {
    return std::unexpected(started.error());
  }
  return std::unique_ptr<WorkerThread>(new WorkerThread(std::move(queue)));
}

WorkerThread::~WorkerThread() {
  MutexLock lock(queue_->mu);
  queue_->closing = true;
  queue_->tasks.clear();
  queue_->changed.notify_all();
}

void WorkerThread::post(ThreadTask task) {
  MutexLock lock(queue_->mu);
  queue_->tasks.push_back(std::move(task));
  queue_->changed.notify_all();
}

void WorkerThread::serve(const std::shared_ptr<Queue>& queue) {
  MutexLock lock(queue->mu);
  for (;;) {
    queue->changed.wait(lock.forWaiting(), [&]() REQUIRES(queue->mu) {
      return queue->closing || !queue->tasks.empty();
    });
    if (queue->closing) return;
    ThreadTask task = std::move(queue->tasks.front());
    queue->tasks.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace velmora
