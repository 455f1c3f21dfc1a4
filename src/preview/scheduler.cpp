#include "preview/scheduler.h"

#include <memory>
#include <utility>

#include "common/error.h"

namespace quorrin::preview {

class Scheduler::Use {
 public:
  Use(Scheduler& scheduler, Slot& slot) : scheduler_(scheduler), slot_(slot) {
    std::lock_guard<std::mutex> lock(scheduler_.mutex_);
    ++slot_.users;
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use() { scheduler_.GiveBack(slot_); }

 private:
  Scheduler& scheduler_;
  Slot& slot_;
};

Scheduler::Scheduler(std::uint32_t threads, std::size_t buffers, std::function<void()> waiting)
    : slots_(buffers), waiting_(std::move(waiting)), pool_(threads) {}

Scheduler::Slot& Scheduler::SlotOf(Buffer& buffer) {
  for (Slot& slot : slots_)
    if (&slot.buffer == &buffer) return slot;
  throw Error(ErrorNumber::Internal, "The preview's scheduler was handed a buffer not its own.");
}

void Scheduler::GiveBack(Slot& slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --slot.users;
  }
  freed_.notify_all();
}

Scheduler::Buffer& Scheduler::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A failed task's own buffer, and those of the tasks dropped after it,
    // are given back once the pool holds the failure, so this wakes to it;
    // the running tasks give theirs back as they end, hence the unlock.
    if (pool_.Failed()) {
      lock.unlock();
      pool_.Finish();  // raises the failure
      lock.lock();
    }
    for (Slot& slot : slots_) {
      if (slot.users == 0) {
        slot.users = 1;
        return slot.buffer;
      }
    }
    if (waiting_) waiting_();
    freed_.wait(lock);
  }
}

void Scheduler::Post(Buffer* buffer, Task task) {
  if (buffer == nullptr) {
    pool_.Post(std::move(task));
    return;
  }
  const auto use = std::make_shared<Use>(*this, SlotOf(*buffer));
  pool_.Post([use, task = std::move(task)](std::uint32_t worker) { task(worker); });
}

void Scheduler::Release(Buffer& buffer) {
  Slot& slot = SlotOf(buffer);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot.users == 0)
      throw Error(ErrorNumber::Internal, "The preview's scheduler was given back a free buffer.");
    --slot.users;
  }
  freed_.notify_all();
}

}  // namespace quorrin::preview
