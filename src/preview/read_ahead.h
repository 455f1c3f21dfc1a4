// Reads a file's bytes on threads of their own, block by block in file
// order, ahead of the one thread that follows them (the run-length scanner).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "common/file_access.h"
#include "common/worker_pool.h"

namespace quorrin::preview {

// The caller hands over a buffer for each block it asks for and takes the
// blocks back in file order, each once read. A block lands `room` bytes into
// its buffer, the room in front left for what the caller carries over from
// the block before, so that a row two blocks split is whole in the second.
// Two threads read, since copying from the page cache alone takes one longer
// than the scanning; a file of one block, or where no thread can start, is
// read by the caller, in Next().
class ReadAhead {
 public:
  using Buffer = std::vector<unsigned char>;
  struct Block {
    Buffer* buffer = nullptr;
    std::uint64_t offset = 0, length = 0;
  };

  // The bytes [from, end) of `file`, `blockBytes` at a time; the readers are
  // started with `start`.
  ReadAhead(const File& file, std::uint64_t from, std::uint64_t end, std::size_t room,
            std::size_t blockBytes, const WorkerPool::StartThread& start = {});
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() = default;

  // Whether a block is still to be asked for.
  bool More() const { return next_ < end_; }
  // Blocks asked for and not yet taken back.
  std::size_t Pending();
  // Has the next block read into `buffer` (resized to room and block);
  // call while More().
  void Ask(Buffer& buffer);
  // The oldest block asked for, once read; raises the reading's failure, and
  // an internal error with no block pending.
  Block Next();
  // Stops reading, and gives back the buffers of the blocks not taken.
  std::vector<Buffer*> Drain();

 private:
  struct Asked {
    Block block;
    bool read = false;
  };

  void Read(const Block& block) const;
  void ReadFor(Asked& asked);

  const File& file_;
  std::uint64_t next_;
  const std::uint64_t end_;
  const std::size_t room_, blockBytes_;
  std::deque<Asked> asked_;  // in file order; an element stays put while others come and go
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable read_;
  WorkerPool readers_;  // last: its threads stop before what they read into goes
};

}  // namespace quorrin::preview
