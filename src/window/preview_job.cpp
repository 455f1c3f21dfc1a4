#include "window/preview_job.h"

#include "common/error.h"

namespace quorrin {

BackgroundWork::~BackgroundWork() {
  if (!pool_) return;
  try {
    pool_->Finish();
  } catch (...) {
    // Only a failed wake-up gets here; nobody is left to tell.
  }
}

void BackgroundWork::Start(std::function<void()> work, std::function<void()> wake) {
  if (State() != Stage::Idle)
    throw Error(ErrorNumber::Internal, "Internal error: a picture's decoding was started twice");
  pool_ = std::make_unique<WorkerPool>(1, start_);
  stage_.store(Stage::Running, std::memory_order_release);
  try {
    pool_->Post([this, work = std::move(work), wake = std::move(wake)](std::uint32_t) {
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
    pool_.reset();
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
  pool_->Finish();
  stage_.store(Stage::Taken, std::memory_order_release);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace quorrin
