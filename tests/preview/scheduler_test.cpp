#include "preview/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "support/expect_error.h"
#include "support/gate.h"

namespace quorrin::preview {
namespace {

using testing::Gate;

TEST(SchedulerTest, WithoutThreadsEachTaskRunsAtOnceOnTheCaller) {
  Scheduler scheduler(0, 2);
  EXPECT_EQ(scheduler.Threads(), 1u);
  std::vector<int> ran;
  const std::thread::id caller = std::this_thread::get_id();
  for (int i = 0; i < 3; ++i) {
    Scheduler::Buffer& buffer = scheduler.Take();
    scheduler.Post(&buffer, [&, i](std::uint32_t thread) {
      EXPECT_EQ(thread, 0u);
      EXPECT_EQ(std::this_thread::get_id(), caller);
      ran.push_back(i);
    });
    EXPECT_EQ(ran.size(), static_cast<std::size_t>(i + 1));
    scheduler.Release(buffer);
  }
  scheduler.Finish();
}

// A buffer is not handed out again while a task still reads it: each task
// finds what the caller wrote into its buffer, however the threads run.
TEST(SchedulerTest, BuffersStayWithTheirTaskUntilItHasRun) {
  for (const std::uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Scheduler scheduler(threads, 3);
    std::atomic<int> wrong{0}, ran{0};
    std::atomic<int> inUse{0}, mostInUse{0};
    for (int i = 0; i < 300; ++i) {
      Scheduler::Buffer& buffer = scheduler.Take();
      const int now = ++inUse;
      for (int seen = mostInUse.load();
           now > seen && !mostInUse.compare_exchange_weak(seen, now);) {
      }
      buffer.assign(1000, static_cast<unsigned char>(i));
      scheduler.Post(&buffer, [&, i](std::uint32_t thread) {
        EXPECT_LT(thread, threads);
        std::this_thread::yield();
        for (const unsigned char byte : buffer)
          if (byte != static_cast<unsigned char>(i)) ++wrong;
        ++ran;
        --inUse;
      });
      scheduler.Release(buffer);
    }
    scheduler.Finish();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ran.load(), 300);
    EXPECT_LE(mostInUse.load(), 3);
  }
}

// While every buffer is in use, Take waits, and hands out a buffer only once
// its task has run. The tasks are held until Take says it waits: a Take that
// did not wait would come back while they still hold their buffers.
TEST(SchedulerTest, TakeWaitsWhileEveryBufferIsInUse) {
  Gate gate;
  std::atomic<int> waits{0};
  Scheduler scheduler(1, 2, [&] {
    ++waits;
    gate.Open();
  });
  std::atomic<int> done{0};
  Scheduler::Buffer* held[2] = {};
  for (Scheduler::Buffer*& buffer : held) {
    buffer = &scheduler.Take();
    scheduler.Post(buffer, [&](std::uint32_t) {
      gate.Wait();
      ++done;
    });
    scheduler.Release(*buffer);
  }
  EXPECT_EQ(waits.load(), 0);
  Scheduler::Buffer& buffer = scheduler.Take();
  gate.Open();  // for a Take that did not wait, so that the test ends
  EXPECT_GE(waits.load(), 1);
  EXPECT_GE(done.load(), &buffer == held[0] ? 1 : 2);
  scheduler.Release(buffer);
  scheduler.Finish();
}

// A task's failure reaches the caller, through whichever call comes next,
// and stops the work: the caller does not wait forever for a buffer.
TEST(SchedulerTest, ATaskFailureReachesTheCaller) {
  for (const std::uint32_t threads : {0u, 1u, 3u}) {
    SCOPED_TRACE(threads);
    std::string message;
    try {
      Scheduler scheduler(threads, 2);
      for (int i = 0; i < 1000; ++i) {
        Scheduler::Buffer& buffer = scheduler.Take();
        scheduler.Post(&buffer, [i](std::uint32_t) {
          if (i == 5) throw std::runtime_error("piece 5 unreadable");
        });
        scheduler.Release(buffer);
      }
      scheduler.Finish();
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "piece 5 unreadable");
  }
}

// A buffer that is not the scheduler's, or one given back twice, is a fault
// in the caller: an internal error, not another buffer's count changed.
TEST(SchedulerTest, ABufferNotItsOwnIsAnInternalError) {
  for (const std::size_t buffers : {0u, 2u}) {
    SCOPED_TRACE(buffers);
    Scheduler scheduler(1, buffers);
    Scheduler::Buffer stranger;
    EXPECT_ERROR(scheduler.Post(&stranger, [](std::uint32_t) {}), ErrorNumber::Internal,
                 "The preview's scheduler was handed a buffer not its own.");
    EXPECT_ERROR(scheduler.Release(stranger), ErrorNumber::Internal,
                 "The preview's scheduler was handed a buffer not its own.");
    if (buffers == 0) continue;
    Scheduler::Buffer& buffer = scheduler.Take();
    scheduler.Release(buffer);
    EXPECT_ERROR(scheduler.Release(buffer), ErrorNumber::Internal,
                 "The preview's scheduler was given back a free buffer.");
    scheduler.Finish();
  }
}

}  // namespace
}  // namespace quorrin::preview
