#include "window/preview_job.h"

#include "common/error.h"

namespace quorrin {

BackgroundWork::~BackgroundWork() {
  if (thread_.joinable()) thread_.join();
}

void BackgroundWork::Start(std::function<void()> work, std::function<void()> wake) {
  if (State() != Stage::Idle)
    throw Error(ErrorNumber::Internal, "Internal error: a picture's decoding was started twice");
  stage_.store(Stage::Running, std::memory_order_release);
  try {
    thread_ = std::thread([this, work = std::move(work), wake = std::move(wake)] {
      try {
        work();
      } catch (...) {
        failure_ = std::current_exception();
      }
      // Finished before the wake-up, so a face that looks when woken sees it.
      stage_.store(Stage::Finished, std::memory_order_release);
      if (wake) wake();
    });
  } catch (...) {
    stage_.store(Stage::Idle, std::memory_order_release);
    throw;
  }
}

void BackgroundWork::Finish() {
  const Stage stage = State();
  if (stage == Stage::Idle || stage == Stage::Taken)
    throw Error(ErrorNumber::Internal,
                stage == Stage::Idle
                    ? "Internal error: a picture was taken before its decoding started"
                    : "Internal error: a picture was taken twice");
  thread_.join();
  stage_.store(Stage::Taken, std::memory_order_release);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace quorrin
