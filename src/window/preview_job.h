// How a face loads a picture without leaving its window unpainted. The
// decoding runs on a thread of its own while the face runs its toolkit's
// loop, painting only, with the user's input left queued so that the loading
// steps and their prompts keep their order. Once the decoding has ended the
// face is woken, from the decoding thread, and takes the picture or the
// decoder's failure back on its own thread. The face brings the waking and
// the loop; this holds the thread, the result and the order of the steps:
//
//   PreviewJob<Image> job;
//   job.Start([&] { return Decode(path); }, [&] { /* post a wake-up to the loop */ });
//   /* the toolkit's loop, until the wake-up */
//   show(job.Take());  // waits for the thread, raises what the decoding raised
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/worker_pool.h"

namespace quorrin {

// The thread and the failure of one piece of work, whatever it makes: a
// worker pool of one thread, which runs the work on the caller's thread,
// before Start returns, when that thread cannot start.
class BackgroundWork {
 public:
  enum class Stage { Idle, Running, Finished, Taken };

  // `start` starts the thread (std::thread when empty); a test hands in one
  // that fails.
  explicit BackgroundWork(WorkerPool::StartThread start = {}) : start_(std::move(start)) {}
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
  // Waits for work started: what it refers to must outlive it.
  ~BackgroundWork();

  // Runs `work` on a thread of its own, then `wake` on that thread once the
  // work has ended, whether it succeeded or not. Raises Error (Internal)
  // unless Idle.
  void Start(std::function<void()> work, std::function<void()> wake);
  Stage State() const { return stage_.load(std::memory_order_acquire); }
  // Waits for the work to end, then raises what it raised. Raises Error
  // (Internal) before Start and after a first Finish.
  void Finish();

 private:
  WorkerPool::StartThread start_;
  std::unique_ptr<WorkerPool> pool_;
  std::exception_ptr failure_;
  std::atomic<Stage> stage_{Stage::Idle};
};

// A picture made on a thread of its own, taken once.
template <typename Picture>
class PreviewJob {
 public:
  explicit PreviewJob(WorkerPool::StartThread start = {}) : work_(std::move(start)) {}

  template <typename Decode>
  void Start(Decode decode, std::function<void()> wake) {
    work_.Start([this, decode = std::move(decode)]() mutable { picture_.emplace(decode()); },
                std::move(wake));
  }
  BackgroundWork::Stage State() const { return work_.State(); }
  Picture Take() {
    work_.Finish();
    return std::move(*picture_);
  }

 private:
  std::optional<Picture> picture_;
  BackgroundWork work_;  // after picture_, so the thread has ended before it goes
};

}  // namespace quorrin
