#include "preview/read_ahead.h"

#include <algorithm>

#include "common/error.h"

namespace quorrin::preview {

ReadAhead::ReadAhead(const File& file, std::uint64_t from, std::uint64_t end, std::size_t room,
                     std::size_t blockBytes, const WorkerPool::StartThread& start)
    : file_(file),
      next_(from),
      end_(end),
      room_(room),
      blockBytes_(blockBytes),
      readers_(end - from > blockBytes ? 2 : 0, start) {}

std::size_t ReadAhead::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_.size();
}

void ReadAhead::Ask(Buffer& buffer) {
  const Block block{&buffer, next_, std::min<std::uint64_t>(blockBytes_, end_ - next_)};
  next_ += block.length;
  Asked* asked = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    asked = &asked_.emplace_back(Asked{block});
  }
  // With no reader, Next() reads it.
  if (readers_.Threads() > 0) readers_.Post([this, asked](std::uint32_t) { ReadFor(*asked); });
}

// A reader's task. A failure is kept for Next(), not handed to the pool,
// which would raise it from the next Ask() instead; once one read has
// failed, the blocks after it are not read.
void ReadAhead::ReadFor(Asked& asked) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!failure_) {
    lock.unlock();
    std::exception_ptr failure;
    try {
      Read(asked.block);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
  }
  asked.read = true;
  read_.notify_all();
}

ReadAhead::Block ReadAhead::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (asked_.empty())
    throw Error(ErrorNumber::Internal,
                "The preview's reader was asked for a block with none pending.");
  Asked& front = asked_.front();
  if (readers_.Threads() == 0 && !front.read) {
    lock.unlock();
    Read(front.block);
    lock.lock();
    front.read = true;
  }
  read_.wait(lock, [&] { return front.read || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  const Block block = front.block;
  asked_.pop_front();
  return block;
}

std::vector<ReadAhead::Buffer*> ReadAhead::Drain() {
  readers_.Stop();
  std::vector<Buffer*> buffers;
  for (const Asked& asked : asked_) buffers.push_back(asked.block.buffer);
  asked_.clear();
  return buffers;
}

void ReadAhead::Read(const Block& block) const {
  block.buffer->resize(room_ + blockBytes_);
  file_.ReadAt(block.offset, block.buffer->data() + room_, static_cast<std::size_t>(block.length));
}

}  // namespace quorrin::preview
