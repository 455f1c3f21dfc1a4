#include "common/worker_pool.h"

#include <utility>

#include "common/error.h"

namespace quorrin {

WorkerPool::WorkerPool(std::uint32_t threads, const StartThread& start) {
  try {
    threads_.reserve(threads);
    for (std::uint32_t i = 0; i < threads; ++i) {
      std::function<void()> body = [this, i] { Work(i); };
      threads_.push_back(start ? start(std::move(body)) : std::thread(std::move(body)));
    }
  } catch (...) {
    // Any failure to start (no thread left, no memory) only means fewer
    // threads: the reservation above keeps a started thread from being lost.
  }
}

WorkerPool::~WorkerPool() {
  Stop();
}

void WorkerPool::RaiseFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

bool WorkerPool::Failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_ != nullptr;
}

void WorkerPool::Post(Task task) {
  std::list<Task> one;
  one.push_back(std::move(task));
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) throw Error(ErrorNumber::Internal, "A task was posted to a stopped worker pool.");
  RaiseFailure();
  if (!threads_.empty()) {
    queue_.splice(queue_.end(), one);
    lock.unlock();
    work_.notify_one();
    return;
  }
  lock.unlock();
  try {
    one.front()(0);
  } catch (...) {
    lock.lock();
    if (!failure_) failure_ = std::current_exception();
    throw;
  }
}

void WorkerPool::Work(std::uint32_t worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::list<Task> current, dropped;
    current.splice(current.end(), queue_, queue_.begin());
    ++running_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      current.front()(worker);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      lock.lock();
      if (!failure_) failure_ = failure;
      dropped.splice(dropped.end(), queue_);
      lock.unlock();
    }
    // The captures go before the task counts as done, so that what they
    // hold is given back by the time Finish returns.
    current.clear();
    dropped.clear();
    lock.lock();
    --running_;
    if (running_ == 0 && queue_.empty()) idle_.notify_all();
  }
}

void WorkerPool::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
  RaiseFailure();
}

void WorkerPool::Stop() {
  std::list<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.splice(dropped.end(), queue_);
  }
  dropped.clear();
  work_.notify_all();
  idle_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

}  // namespace quorrin
