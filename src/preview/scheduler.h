// The scheduler: hands work to a set of threads, which start it in the
// order it was posted, so that work posted in file order reads the file as
// one stream. Work may come with one of a few buffers the caller has filled
// (as the run-length codes do, read ahead into them and scanned on other
// threads, then decoded on these); the buffer is the work's until it has
// run, and the caller waits for a free one, so it never reads far ahead of
// the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorrin::preview {

class InFileOrder {
 public:
  using Buffer = std::vector<unsigned char>;
  // Work on one buffer (or none), told which of the threads runs it
  // (0 .. Threads() - 1), so that it can keep state of its own per thread.
  using Task = std::function<void(std::uint32_t thread)>;

  // `threads` threads sharing `buffers` buffers; with no thread, every task
  // runs on the caller as it is posted.
  InFileOrder(std::uint32_t threads, std::size_t buffers);
  InFileOrder(const InFileOrder&) = delete;
  InFileOrder& operator=(const InFileOrder&) = delete;
  // Drops the tasks not yet started and waits for those running.
  ~InFileOrder();

  // How many threads tasks run on: at least one.
  std::uint32_t Threads() const {
    return threads_.empty() ? 1 : static_cast<std::uint32_t>(threads_.size());
  }

  // A free buffer, the caller's until it releases it, waiting while every
  // buffer is in use. Raises the first failure of a task.
  Buffer& Take();
  // Runs `task` on the first thread free, after every task posted before it
  // has started; `buffer` (one taken, or null) stays in use until the task
  // has run. Raises the first failure of a task.
  void Post(Buffer* buffer, Task task);
  // The caller is done with `buffer`; it is free once its tasks have run.
  void Release(Buffer& buffer);
  // Waits until every task has run; raises the first failure of any.
  void Finish();

 private:
  struct Slot {
    Buffer buffer;
    std::size_t users = 0;
  };
  struct Queued {
    Slot* slot;
    Task task;
  };

  Slot& SlotOf(Buffer& buffer);
  void Done(Slot* slot);
  void Loop(std::uint32_t thread);
  void RethrowFailure();
  void Stop();

  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::deque<Queued> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable work_, freed_;
};

}  // namespace quorrin::preview
