/*
 * Runs posted tasks on a fixed set of threads from one first-in, first-out queue, and lends out
 * buffers by counting their users. One mutex guards the queue, the counts and the first failure,
 * which Take, Post and Finish rethrow on the caller's thread.
 */
#include "preview/scheduler.h"

#include <utility>

namespace quorrin::preview {

InFileOrder::InFileOrder(std::uint32_t threads, std::size_t buffers) : slots_(buffers) {
  threads_.reserve(threads);
  try {
    for (std::uint32_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Loop(i); });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // ends the program, so the threads already started are joined here.
    Stop();
    throw;
  }
}

InFileOrder::~InFileOrder() {
  Stop();
}

void InFileOrder::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_.notify_all();
  freed_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void InFileOrder::RethrowFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

InFileOrder::Slot& InFileOrder::SlotOf(Buffer& buffer) {
  for (Slot& slot : slots_)
    if (&slot.buffer == &buffer) return slot;
  return slots_.front();  // unreachable: every buffer is a slot's
}

InFileOrder::Buffer& InFileOrder::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    RethrowFailure();
    for (Slot& slot : slots_) {
      if (slot.users == 0) {
        slot.users = 1;
        return slot.buffer;
      }
    }
    freed_.wait(lock);
  }
}

void InFileOrder::Post(Buffer* buffer, Task task) {
  Slot* slot = buffer ? &SlotOf(*buffer) : nullptr;
  if (threads_.empty()) {
    task(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RethrowFailure();
    // For a buffer with two tasks, Take sets 1, the posts make 3, Release leaves 2 and two Done
    // calls reach 0.
    if (slot) ++slot->users;
    queue_.push_back({slot, std::move(task)});
  }
  work_.notify_one();
}

void InFileOrder::Release(Buffer& buffer) {
  Slot& slot = SlotOf(buffer);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --slot.users;
  }
  freed_.notify_all();
}

void InFileOrder::Done(Slot* slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    if (slot) --slot->users;
  }
  freed_.notify_all();
}

void InFileOrder::Loop(std::uint32_t thread) {
  for (;;) {
    Queued next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the lock that popped the task, so Finish cannot see it as neither queued nor
      // running.
      ++running_;
    }
    try {
      next.task(thread);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      // Dropped tasks leave their slots' counts raised; Take rethrows the failure before it looks
      // at them.
      queue_.clear();
    }
    Done(next.slot);
  }
}

void InFileOrder::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
  RethrowFailure();
}

}  // namespace quorrin::preview
