#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/error.h"
#include "support/expect_error.h"
#include "support/gate.h"
#include "support/thread_start.h"

namespace quorrin {
namespace {

using testing::Gate;
using testing::StartingOnly;

// A thread that cannot start is done without, whatever it raises: the pool
// runs every task on the threads that started, or on the caller as each is
// posted when none did.
TEST(WorkerPoolTest, AThreadThatFailsToStartIsDoneWithout) {
  struct Row {
    const char* name;
    int good;
    void (*fail)();
  };
  const Row rows[] = {
      {"none start, out of threads", 0,
       [] {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       }},
      {"one starts, then out of memory", 1, [] { throw std::bad_alloc(); }},
      {"three of four, then something else", 3, [] { throw std::runtime_error("no"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WorkerPool pool(4, StartingOnly(row.good, row.fail));
    EXPECT_EQ(pool.Threads(), static_cast<std::uint32_t>(row.good));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> ran{0}, onCaller{0}, badWorker{0};
    for (int i = 0; i < 200; ++i) {
      pool.Post([&](std::uint32_t worker) {
        if (worker >= std::max<std::uint32_t>(1, pool.Threads())) ++badWorker;
        if (std::this_thread::get_id() == caller) ++onCaller;
        ++ran;
      });
      if (row.good == 0) {
        EXPECT_EQ(ran.load(), i + 1);  // at once, on the caller
      }
    }
    pool.Finish();
    EXPECT_EQ(ran.load(), 200);
    EXPECT_EQ(badWorker.load(), 0);
    EXPECT_EQ(onCaller.load(), row.good == 0 ? 200 : 0);
  }
}

// The thread that comes free takes the oldest task waiting, not a later one.
TEST(WorkerPoolTest, AFreeThreadTakesTheOldestTask) {
  WorkerPool pool(2);
  ASSERT_EQ(pool.Threads(), 2u);
  Gate first, second, a;
  std::atomic<int> blocked{0};
  std::atomic<bool> startedA{false}, startedB{false};
  pool.Post([&](std::uint32_t) {
    ++blocked;
    first.Wait();
  });
  pool.Post([&](std::uint32_t) {
    ++blocked;
    second.Wait();
  });
  while (blocked.load() < 2) std::this_thread::yield();
  pool.Post([&](std::uint32_t) {
    startedA = true;
    a.Wait();
  });
  pool.Post([&](std::uint32_t) { startedB = true; });
  first.Open();
  while (!startedA.load()) std::this_thread::yield();
  // B waits behind A, and the only free thread is held by A.
  EXPECT_FALSE(startedB.load());
  a.Open();
  second.Open();
  pool.Finish();
  EXPECT_TRUE(startedB.load());
}

// Tasks that run at the same time are told different threads, so that the
// state they keep per thread is never shared: each of four tasks waits
// until all four have started.
TEST(WorkerPoolTest, TasksRunningTogetherAreToldDifferentThreads) {
  WorkerPool pool(4);
  ASSERT_EQ(pool.Threads(), 4u);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::uint32_t> workers;
  for (int i = 0; i < 4; ++i) {
    pool.Post([&](std::uint32_t worker) {
      std::unique_lock<std::mutex> lock(mutex);
      workers.push_back(worker);
      arrived.notify_all();
      arrived.wait(lock, [&] { return workers.size() == 4; });
    });
  }
  pool.Finish();
  std::sort(workers.begin(), workers.end());
  EXPECT_EQ(workers, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

// Counts the captures of tasks destroyed, run or not.
class Destroyed {
 public:
  explicit Destroyed(std::atomic<int>& count) : count_(count) {}
  ~Destroyed() { ++count_; }

 private:
  std::atomic<int>& count_;
};

// The first task to fail stops the work: the tasks after it are dropped,
// their captures destroyed by the time Finish raises the failure, and a
// later Post raises it again without running its task.
TEST(WorkerPoolTest, TheFirstFailureStopsTheWorkAndReachesTheCaller) {
  for (const std::uint32_t threads : {0u, 1u}) {
    SCOPED_TRACE(threads);
    std::atomic<int> ran{0}, destroyed{0};
    std::string raised;
    int posted = 0;
    {
      WorkerPool pool(threads);
      Gate held;
      try {
        // With a thread, the later tasks queue behind the first, held, and
        // it fails once they are all posted; on the caller, task 3 fails as
        // it is posted.
        for (int i = 0; i < 10; ++i) {
          auto capture = std::make_shared<Destroyed>(destroyed);
          ++posted;
          pool.Post([&, i, capture](std::uint32_t) {
            if (threads > 0 && i == 0) {
              held.Wait();
              throw std::runtime_error("task 0 failed");
            }
            if (i == 3) throw std::runtime_error("task 3 failed");
            ++ran;
          });
        }
        held.Open();
        pool.Finish();
      } catch (const std::runtime_error& e) {
        raised = e.what();
      }
      EXPECT_EQ(raised, threads > 0 ? "task 0 failed" : "task 3 failed");
      EXPECT_EQ(ran.load(), threads > 0 ? 0 : 3);
      EXPECT_EQ(destroyed.load(), posted);
      EXPECT_TRUE(pool.Failed());
      bool later = false;
      try {
        pool.Post([&](std::uint32_t) { later = true; });
        ADD_FAILURE() << "the failure was not raised again";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), raised);
      }
      EXPECT_FALSE(later);
      try {
        pool.Finish();
        ADD_FAILURE() << "Finish did not raise the failure";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), raised);
      }
    }
  }
}

// Stop drops what has not started, gives back its captures, lets what runs
// finish, and refuses work after it.
TEST(WorkerPoolTest, StopDropsTheTasksNotStartedAndRefusesMore) {
  std::atomic<int> ran{0}, destroyed{0};
  WorkerPool pool(1);
  Gate held;
  std::atomic<bool> running{false};
  pool.Post([&](std::uint32_t) {
    running = true;
    held.Wait();
    ++ran;
  });
  for (int i = 0; i < 5; ++i) {
    auto capture = std::make_shared<Destroyed>(destroyed);
    pool.Post([&, capture](std::uint32_t) { ++ran; });
  }
  while (!running.load()) std::this_thread::yield();
  std::thread stopper([&] { pool.Stop(); });
  // The queued tasks are given back before Stop waits for the running one.
  while (destroyed.load() < 5) std::this_thread::yield();
  held.Open();
  stopper.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(destroyed.load(), 5);
  EXPECT_ERROR(pool.Post([](std::uint32_t) {}), ErrorNumber::Internal,
               "A task was posted to a stopped worker pool.");
  pool.Finish();  // nothing left to wait for
}

}  // namespace
}  // namespace quorrin
