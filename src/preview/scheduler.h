// The scheduler: hands work to a worker pool, which starts it in the order
// it was posted, so that work posted in file order reads the file as one
// stream. Work may come with one of a few buffers the caller has filled (as
// the run-length codes do, read ahead into them and scanned on other
// threads, then decoded on these); the buffer is the work's until it has run
// or been dropped, and the caller waits for a free one, so it never reads
// far ahead of the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "common/worker_pool.h"

namespace quorrin::preview {

class Scheduler {
 public:
  using Buffer = std::vector<unsigned char>;
  // Work on one buffer (or none), told which of the threads runs it
  // (0 .. Threads() - 1), so that it can keep state of its own per thread.
  using Task = WorkerPool::Task;

  // Up to `threads` threads sharing `buffers` buffers; with no thread, every
  // task runs on the caller as it is posted. `waiting`, where given, is
  // called each time Take() is about to wait, with the scheduler's lock
  // held (a test's seam: it may let tasks go, not call the scheduler).
  Scheduler(std::uint32_t threads, std::size_t buffers, std::function<void()> waiting = {});
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  // Drops the tasks not yet started and waits for those running.
  ~Scheduler() = default;

  // How many threads tasks run on: at least one.
  std::uint32_t Threads() const { return pool_.Threads() == 0 ? 1 : pool_.Threads(); }

  // A free buffer, the caller's until it releases it, waiting while every
  // buffer is in use. Raises the first failure of a task.
  Buffer& Take();
  // Runs `task` on the first thread free, after every task posted before it
  // has started; `buffer` (one taken, or null) stays in use until the task
  // has run or been dropped. Raises the first failure of a task, and an
  // internal error for a buffer not taken from here.
  void Post(Buffer* buffer, Task task);
  // The caller is done with `buffer`; it is free once its tasks have run.
  void Release(Buffer& buffer);
  // Waits until every task has run; raises the first failure of any.
  void Finish() { pool_.Finish(); }

 private:
  struct Slot {
    Buffer buffer;
    std::size_t users = 0;
  };
  // One use of a slot by a task, given back when the task is destroyed,
  // whether it ran or was dropped.
  class Use;

  Slot& SlotOf(Buffer& buffer);
  void GiveBack(Slot& slot);

  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable freed_;
  const std::function<void()> waiting_;
  WorkerPool pool_;  // last: its threads stop before the slots go
};

}  // namespace quorrin::preview
