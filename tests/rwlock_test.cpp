/*
 * Tests platform::RWLock through its ReadGuard and WriteGuard. A thread may re-enter either side
 * and may take the write side while it holds only reads. Four reader threads and one writer never
 * overlap. A held read can be re-taken while another thread's writer waits. Releasing a side that
 * is not held throws std::logic_error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RWLock.h"

using platform::ReadGuard;
using platform::RWLock;
using platform::WriteGuard;

TEST(RWLock, HolderMayReenterEitherSide) {
  RWLock lock;
  {
    WriteGuard w(lock);
    WriteGuard w2(lock);
    ReadGuard r(lock);
  }
  {
    ReadGuard r(lock);
    ReadGuard r2(lock);
    WriteGuard upgraded(lock);  // a reader may write; its reads are kept
    ReadGuard r3(lock);
  }
  // Everything released: another thread writes at once.
  std::thread t([&] { WriteGuard w(lock); });
  t.join();
}

TEST(RWLock, ReadersShareWritersExclude) {
  RWLock lock;
  std::atomic<int> inside{0}, maxInside{0};
  std::atomic<bool> writerOverlap{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        ReadGuard r(lock);
        // inside counts the readers currently in their section, and maxInside records the highest
        // count, raised by the compare-exchange loop.
        int now = ++inside;
        int seen = maxInside;
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  threads.emplace_back([&] {
    for (int n = 0; n < 200; ++n) {
      WriteGuard w(lock);
      if (inside != 0) writerOverlap = true;
      // A nested read inside the writer's own hold must not let the other readers in, so inside is
      // checked both before and after it.
      ReadGuard nested(lock);
      if (inside != 0) writerOverlap = true;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(writerOverlap);
}

TEST(RWLock, WriterWaitsForReaderThenRuns) {
  RWLock lock;
  std::atomic<bool> wrote{false};
  lock.lockRead();
  std::thread writer([&] {
    WriteGuard w(lock);
    wrote = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(wrote);
  // The writer is already waiting for this thread. A lock that queued new reads behind a waiting
  // writer would deadlock here, so the holder's re-entry has to be let through.
  lock.lockRead();  // nested read while a writer waits must not deadlock
  lock.unlockRead();
  lock.unlockRead();
  writer.join();
  EXPECT_TRUE(wrote);
}

TEST(RWLock, ReleasingUnheldSideThrows) {
  RWLock lock;
  EXPECT_THROW(lock.unlockRead(), std::logic_error);
  EXPECT_THROW(lock.unlockWrite(), std::logic_error);
}
