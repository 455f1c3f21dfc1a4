// A gate that threads wait at until the test opens it, so that a test
// holds work at a known point instead of sleeping and hoping.
#pragma once

#include <condition_variable>
#include <mutex>

namespace quorrin::testing {

class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace quorrin::testing
