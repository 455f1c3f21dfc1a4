// A few threads that run the tasks posted to them, each task started once
// every task posted before it has started. A thread that cannot start is
// done without: the work goes on with those that started, or, with none, on
// the caller's thread as each task is posted. The first task to fail stops
// the work: the tasks not yet started are dropped, and the failure is raised
// to the caller by Post and Finish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quorrin {

class WorkerPool {
 public:
  // A task is told which thread runs it (0 .. Threads() - 1; 0 on the
  // caller), so that it can keep state of its own per thread.
  using Task = std::function<void(std::uint32_t worker)>;
  // Starts a thread running `body`; a test hands in one that fails.
  using StartThread = std::function<std::thread(std::function<void()> body)>;

  // Starts up to `threads` threads with `start` (std::thread when empty).
  explicit WorkerPool(std::uint32_t threads, const StartThread& start = {});
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // The threads that started: none when the tasks run on the caller.
  std::uint32_t Threads() const { return static_cast<std::uint32_t>(threads_.size()); }

  // Runs `task` on the first thread free, or at once on the caller when no
  // thread started. Raises the first failure of a task instead, and an
  // internal error after Stop().
  void Post(Task task);
  // Waits until every task posted has run or been dropped; raises the first
  // failure of any.
  void Finish();
  // Whether a task has failed.
  bool Failed();
  // Drops the tasks not yet started, waits for those running and ends the
  // threads. A dropped task's captures are destroyed, outside the pool's
  // lock and before the wait, so what they hold is given back.
  void Stop();

 private:
  void Work(std::uint32_t worker);
  void RaiseFailure();

  std::vector<std::thread> threads_;
  std::list<Task> queue_;  // a list, so that a task moves in and out without allocating
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable work_, idle_;
};

}  // namespace quorrin
