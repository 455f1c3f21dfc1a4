// The loading worker's protocol as a face drives it: the picture, or the
// decoder's failure, comes back on the face's thread; the face is woken
// once the work has ended, and Take waits for it even when the face's loop
// ended first (a quit); without a thread the picture is still made; using
// it out of order is an internal error.
#include "window/preview_job.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "common/error.h"
#include "support/expect_error.h"
#include "support/thread_start.h"

namespace quorrin {
namespace {

using Stage = BackgroundWork::Stage;

TEST(PreviewJobTest, TheDecodedPictureComesBackAfterTheWakeUp) {
  // Move-only, as a face's bitmap handle is.
  PreviewJob<std::unique_ptr<int>> job;
  std::promise<Stage> woken;
  std::thread::id decodedOn;
  job.Start(
      [&decodedOn] {
        decodedOn = std::this_thread::get_id();
        return std::make_unique<int>(42);
      },
      [&] { woken.set_value(job.State()); });
  // A face that looks when woken finds the work finished.
  EXPECT_EQ(woken.get_future().get(), Stage::Finished);
  const std::unique_ptr<int> picture = job.Take();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(*picture, 42);
  EXPECT_NE(decodedOn, std::this_thread::get_id());
  EXPECT_EQ(job.State(), Stage::Taken);
}

TEST(PreviewJobTest, TheDecodersFailureIsRaisedOnTheFacesThreadAndTheFaceIsWokenAllTheSame) {
  PreviewJob<int> job;
  std::promise<void> woken;
  job.Start([]() -> int { throw Error(ErrorNumber::PictureUnreadable, "no picture"); },
            [&woken] { woken.set_value(); });
  woken.get_future().get();
  EXPECT_ERROR(job.Take(), ErrorNumber::PictureUnreadable, "no picture");
  EXPECT_EQ(job.State(), Stage::Taken);
}

TEST(PreviewJobTest, TakeWaitsForADecoderStillRunning) {
  // The face's loop can end before the wake-up (the program is told to
  // quit): the picture is still waited for, not read half made.
  PreviewJob<int> job;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  job.Start(
      [opened] {
        opened.wait();
        return 7;
      },
      [] {});
  EXPECT_EQ(job.State(), Stage::Running);
  std::thread opener([&gate] { gate.set_value(); });
  EXPECT_EQ(job.Take(), 7);
  opener.join();
}

TEST(PreviewJobTest, WithoutAThreadThePictureIsMadeOnTheFacesOwnThread) {
  // No thread left to start: the decoding runs before Start returns, and
  // the wake-up has come by then, so the face's loop ends at once.
  PreviewJob<int> job(testing::StartingOnly(0));
  std::thread::id decodedOn, wokenOn;
  job.Start(
      [&decodedOn] {
        decodedOn = std::this_thread::get_id();
        return 5;
      },
      [&wokenOn] { wokenOn = std::this_thread::get_id(); });
  EXPECT_EQ(job.State(), Stage::Finished);
  EXPECT_EQ(decodedOn, std::this_thread::get_id());
  EXPECT_EQ(wokenOn, std::this_thread::get_id());
  EXPECT_EQ(job.Take(), 5);

  PreviewJob<int> failing(testing::StartingOnly(0));
  failing.Start([]() -> int { throw Error(ErrorNumber::PictureUnreadable, "no picture"); }, [] {});
  EXPECT_ERROR(failing.Take(), ErrorNumber::PictureUnreadable, "no picture");
}

TEST(PreviewJobTest, OutOfOrderUseIsAnInternalError) {
  PreviewJob<int> notStarted;
  EXPECT_ERROR(notStarted.Take(), ErrorNumber::Internal,
               "Internal error: a picture was taken before its decoding started");

  PreviewJob<int> job;
  job.Start([] { return 1; }, [] {});
  EXPECT_ERROR(job.Start([] { return 2; }, [] {}), ErrorNumber::Internal,
               "Internal error: a picture's decoding was started twice");
  EXPECT_EQ(job.Take(), 1);
  EXPECT_ERROR(job.Take(), ErrorNumber::Internal, "Internal error: a picture was taken twice");
}

TEST(PreviewJobTest, AJobLeftUntakenWaitsForItsDecoderAsItGoes) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  bool decoded = false;
  {
    PreviewJob<int> job;
    job.Start(
        [opened, &decoded] {
          opened.wait();
          decoded = true;
          return 0;
        },
        [] {});
    gate.set_value();
  }
  // Read without a race only because the job joined its thread.
  EXPECT_TRUE(decoded);
}

}  // namespace
}  // namespace quorrin
