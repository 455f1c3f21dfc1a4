/*
 * Ask() queues consecutive blocks, up to two threads in Loop() fill them with the mutex released,
 * and Next() hands back the queue's front, so blocks come out in file order even when a later one
 * finishes first. The mutex guards the queue, the stop flag and the first failure. Stop() joins
 * the threads before any buffer is given up.
 */
#include "preview/read_ahead.h"

#include <algorithm>
#include <system_error>

namespace quorrin::preview {

ReadAhead::ReadAhead(const File& file, std::uint64_t from, std::uint64_t end, std::size_t room,
                     std::size_t blockBytes)
    : file_(file), next_(from), end_(end), room_(room), blockBytes_(blockBytes) {
  // `from` must not exceed `end`, or the unsigned difference wraps.
  if (end - from <= blockBytes) return;
  try {
    for (std::thread& thread : threads_) thread = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    // Those that started read; with none, Next() does.
  }
}

ReadAhead::~ReadAhead() {
  Stop();
}

std::size_t ReadAhead::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_.size();
}

void ReadAhead::Ask(Buffer& buffer) {
  // The last block may be shorter: 10 bytes in blocks of 4 give 4, 4 and 2.
  const Block block{&buffer, next_, std::min<std::uint64_t>(blockBytes_, end_ - next_)};
  next_ += block.length;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back({block, State::Asked});
  }
  asking_.notify_one();
}

ReadAhead::Block ReadAhead::Next() {
  // The first thread is started first, so if it isn't running, none is, and the queue needs no
  // lock here.
  if (!threads_[0].joinable()) {
    Read(asked_.front().block);
    asked_.front().state = State::Read;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  reading_.wait(lock, [this] { return asked_.front().state == State::Read || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  const Block block = asked_.front().block;
  asked_.pop_front();
  return block;
}

std::vector<ReadAhead::Buffer*> ReadAhead::Drain() {
  // A thread may still be writing into a buffer, so they are joined first.
  Stop();
  std::vector<Buffer*> buffers;
  for (const Asked& asked : asked_) buffers.push_back(asked.block.buffer);
  asked_.clear();
  return buffers;
}

void ReadAhead::Read(const Block& block) const {
  block.buffer->resize(room_ + blockBytes_);
  file_.ReadAt(block.offset, block.buffer->data() + room_, static_cast<std::size_t>(block.length));
}

void ReadAhead::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The first block no thread has taken up; a deque's elements stay where
    // they are while others come and go at its ends.
    auto unread = asked_.end();
    asking_.wait(lock, [&] {
      unread = std::find_if(asked_.begin(), asked_.end(),
                            [](const Asked& a) { return a.state == State::Asked; });
      return stopping_ || failure_ || unread != asked_.end();
    });
    if (stopping_ || failure_) return;
    // Stays valid unlocked, since Next() removes only blocks already Read.
    Asked& asked = *unread;
    asked.state = State::Reading;
    lock.unlock();
    std::exception_ptr failure;
    try {
      Read(asked.block);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    asked.state = State::Read;
    if (failure && !failure_) failure_ = failure;
    reading_.notify_one();
  }
}

void ReadAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a thread about to wait cannot miss the wake-up.
    stopping_ = true;
  }
  asking_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

}  // namespace quorrin::preview
