// A thread starter for WorkerPool that starts `good` threads, then fails as
// `fail` does (out of memory unless told), for tests of a pool that must go
// on without the threads that did not start. A negative `good` starts every
// thread, as the pool's own starter does.
#pragma once

#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "common/worker_pool.h"

namespace quorrin::testing {

inline WorkerPool::StartThread StartingOnly(
    int good, void (*fail)() = [] { throw std::bad_alloc(); }) {
  if (good < 0) return {};
  auto started = std::make_shared<int>(0);
  return [=](std::function<void()> body) {
    if ((*started)++ == good) fail();
    return std::thread(std::move(body));
  };
}

}  // namespace quorrin::testing
