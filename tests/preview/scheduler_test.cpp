#include "preview/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorrin::preview {
namespace {

// A gate tasks wait at until the test opens it.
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

void WaitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

TEST(InFileOrderTest, WithoutThreadsEachTaskRunsAtOnceOnTheCaller) {
  InFileOrder order(0, 2);
  EXPECT_EQ(order.Threads(), 1u);
  std::vector<int> ran;
  const std::thread::id caller = std::this_thread::get_id();
  for (int i = 0; i < 3; ++i) {
    InFileOrder::Buffer& buffer = order.Take();
    order.Post(&buffer, [&, i](std::uint32_t thread) {
      EXPECT_EQ(thread, 0u);
      EXPECT_EQ(std::this_thread::get_id(), caller);
      ran.push_back(i);
    });
    EXPECT_EQ(ran.size(), static_cast<std::size_t>(i + 1));
    order.Release(buffer);
  }
  order.Finish();
}

// The thread that comes free takes the oldest task waiting, not a later one.
TEST(InFileOrderTest, AFreeThreadTakesTheOldestTask) {
  Gate blockers, a;
  std::atomic<bool> startedA{false}, startedB{false};
  InFileOrder order(2, 0);
  std::atomic<int> blocked{0};
  Gate first;
  order.Post(nullptr, [&](std::uint32_t) {
    ++blocked;
    first.Wait();
  });
  order.Post(nullptr, [&](std::uint32_t) {
    ++blocked;
    blockers.Wait();
  });
  while (blocked.load() < 2) std::this_thread::yield();
  order.Post(nullptr, [&](std::uint32_t) {
    startedA = true;
    a.Wait();
  });
  order.Post(nullptr, [&](std::uint32_t) { startedB = true; });
  first.Open();
  WaitFor(startedA);
  EXPECT_FALSE(startedB.load());
  a.Open();
  blockers.Open();
  order.Finish();
  EXPECT_TRUE(startedB.load());
}

// A buffer is not handed out again while a task still reads it: each task
// finds what the caller wrote into its buffer, however the threads run.
TEST(InFileOrderTest, BuffersStayWithTheirTaskUntilItHasRun) {
  for (const std::uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    InFileOrder order(threads, 3);
    std::atomic<int> wrong{0}, ran{0};
    std::atomic<int> inUse{0}, mostInUse{0};
    for (int i = 0; i < 300; ++i) {
      InFileOrder::Buffer& buffer = order.Take();
      const int now = ++inUse;
      for (int seen = mostInUse.load();
           now > seen && !mostInUse.compare_exchange_weak(seen, now);) {
      }
      buffer.assign(1000, static_cast<unsigned char>(i));
      order.Post(&buffer, [&, i](std::uint32_t thread) {
        EXPECT_LT(thread, threads);
        std::this_thread::yield();
        for (const unsigned char byte : buffer)
          if (byte != static_cast<unsigned char>(i)) ++wrong;
        ++ran;
        --inUse;
      });
      order.Release(buffer);
    }
    order.Finish();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ran.load(), 300);
    EXPECT_LE(mostInUse.load(), 3);
  }
}

// The caller waits for a buffer while every one is in use.
TEST(InFileOrderTest, TakeWaitsWhileEveryBufferIsInUse) {
  InFileOrder order(1, 2);
  Gate gate;
  for (int i = 0; i < 2; ++i) {
    InFileOrder::Buffer& buffer = order.Take();
    order.Post(&buffer, [&](std::uint32_t) { gate.Wait(); });
    order.Release(buffer);
  }
  std::atomic<bool> taken{false};
  std::thread taker([&] {
    InFileOrder::Buffer& buffer = order.Take();
    taken = true;
    order.Release(buffer);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken.load());
  gate.Open();
  taker.join();
  EXPECT_TRUE(taken.load());
  order.Finish();
}

// A task's failure reaches the caller, through whichever call comes next,
// and stops the work: the caller does not wait forever for a buffer.
TEST(InFileOrderTest, ATaskFailureReachesTheCaller) {
  for (const std::uint32_t threads : {0u, 1u, 3u}) {
    SCOPED_TRACE(threads);
    std::string message;
    try {
      InFileOrder order(threads, 2);
      for (int i = 0; i < 1000; ++i) {
        InFileOrder::Buffer& buffer = order.Take();
        order.Post(&buffer, [i](std::uint32_t) {
          if (i == 5) throw std::runtime_error("piece 5 unreadable");
        });
        order.Release(buffer);
      }
      order.Finish();
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "piece 5 unreadable");
  }
}

}  // namespace
}  // namespace quorrin::preview
