/*
 * Tests a per-thread message queue and the timers built on it. Callbacks posted through a
 * ThreadQueue handle run only when the owning thread takes them with peekMessage or waitMessage
 * and then calls dispatch. Quit messages carry an exit code and run nothing. Timer ticks arrive as
 * messages on the thread that created the timer. Every test here runs on the main thread and
 * shares its queue, so each one first calls drain; pump is the loop used wherever ticks must keep
 * being dispatched.
 */
#include "MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Takes and dispatches this thread's messages for about `span`.
void pump(std::chrono::milliseconds span) {
  // Each wait is bounded by the time left, so pump returns close to end even when nothing arrives;
  // any quit message taken is dispatched too, which runs nothing.
  const auto end = std::chrono::steady_clock::now() + span;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    if (auto m = waitMessage(std::chrono::duration_cast<std::chrono::milliseconds>(end - now)))
      m->dispatch();
  }
}

// Drops whatever an earlier test left in this thread's queue.
void drain() {
  // peekMessage takes a message without dispatching it, so leftovers are discarded, not run.
  while (peekMessage()) {
  }
}

}  // namespace

TEST(MessageQueue, PostedCallbacksRunInOrderOnTheOwningThread) {
  drain();
  // The handle is taken on the main thread and captured by the poster, so its posts go to the main
  // queue.
  const ThreadQueue main = ThreadQueue::current();
  std::vector<int> order;
  std::vector<std::thread::id> ranOn;
  std::thread poster([&] {
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(main.post([&, i] {
        order.push_back(i);
        ranOn.push_back(std::this_thread::get_id());
      }));
    }
    main.postQuit(7);
  });
  std::optional<Message> quit;
  // Calls are dispatched until the quit arrives; the quit is kept undispatched so that its exit
  // code can be checked.
  while (!quit) {
    auto m = waitMessage(10s);
    ASSERT_TRUE(m) << "no message within 10 s";
    if (m->isQuit())
      quit = m;
    else
      m->dispatch();
  }
  poster.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  for (auto id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(quit->exitCode(), 7);
  quit->dispatch();  // a quit message runs nothing
  EXPECT_FALSE(peekMessage());
}

TEST(MessageQueue, PeekTakesOneMessageAtATimeAndNeverWaits) {
  drain();
  int runs = 0;
  // Three calls and then the quit are queued; peek returns them in posting order, and
  // postQuitMessage without an argument gives exit code 0.
  for (int i = 0; i < 3; ++i) ThreadQueue::current().post([&] { ++runs; });
  postQuitMessage();
  for (int i = 0; i < 3; ++i) {
    auto m = peekMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind(), Message::Kind::Call);
    m->dispatch();
    EXPECT_EQ(runs, i + 1);
  }
  auto m = peekMessage();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->isQuit());
  EXPECT_EQ(m->exitCode(), 0);
  EXPECT_FALSE(peekMessage());
  // On an empty queue, waitMessage gives nothing once its 20 ms have passed.
  EXPECT_FALSE(waitMessage(20ms));
}

TEST(MessageQueue, WaitWakesWhenAnotherThreadPosts) {
  drain();
  const ThreadQueue main = ThreadQueue::current();
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    main.post([] {});
  });
  // The post after 50 ms wakes the wait long before its 60 s run out.
  auto m = waitMessage(60s);
  poster.join();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind(), Message::Kind::Call);
}

TEST(MessageQueue, PostingToAnEndedThreadFails) {
  ThreadQueue ended;
  // The handle is captured on a thread that has ended by the time join returns; a
  // default-constructed handle fails to post as well.
  std::thread([&] { ended = ThreadQueue::current(); }).join();
  EXPECT_FALSE(ended.alive());
  EXPECT_FALSE(ended.post([] {}));
  EXPECT_FALSE(ended.postQuit());
  EXPECT_FALSE(ThreadQueue().post([] {}));
  EXPECT_TRUE(ThreadQueue::current().alive());
}

TEST(Timer, TicksOnlyWhenItsThreadTakesMessagesAndNeverPileUp) {
  drain();
  int ticks = 0;
  Timer timer([&] { ++ticks; }, 100ms, true);
  // Ticks are not run unless the thread takes and dispatches them, and the four elapsed intervals
  // leave one pending tick message, not four.
  std::this_thread::sleep_for(450ms);  // four intervals without taking messages
  EXPECT_EQ(ticks, 0);
  auto m = peekMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind(), Message::Kind::TimerTick);
  EXPECT_FALSE(peekMessage()) << "missed ticks must collapse into one";
  m->dispatch();
  EXPECT_EQ(ticks, 1);
}

TEST(Timer, TicksArriveOnTheCreatingThreadOnly) {
  drain();
  std::atomic<int> workerTicks{0};
  std::atomic<bool> wrongThread{false};
  std::thread worker([&] {
    const auto self = std::this_thread::get_id();
    Timer timer(
        [&] {
          if (std::this_thread::get_id() != self) wrongThread = true;
          ++workerTicks;
        },
        10ms, true);
    pump(300ms);
  });
  // The main thread pumps too, so a worker tick that reached the main queue would be dispatched
  // here and set wrongThread.
  pump(300ms);  // the main thread's queue never carries the worker's timer
  worker.join();
  EXPECT_GT(workerTicks, 0);
  EXPECT_FALSE(wrongThread);
}

TEST(Timer, KeepsTickingWhileDispatched) {
  drain();
  int ticks = 0;
  Timer timer([&] { ++ticks; }, 20ms, true);
  pump(500ms);
  // About 25 ticks; the bounds are loose so that a busy machine passes.
  EXPECT_GE(ticks, 3);
  // 500 ms / 20 ms = 25 ticks; the upper bound allows one more.
  EXPECT_LE(ticks, 26);
}

TEST(Timer, EnableDisableAndIntervalChange) {
  drain();
  int ticks = 0;
  Timer timer([&] { ++ticks; }, 10ms, false);
  EXPECT_FALSE(timer.enabled());
  // Sixty milliseconds are six intervals, yet a disabled timer posts nothing.
  EXPECT_FALSE(waitMessage(60ms)) << "a disabled timer ticks";

  timer.setEnabled(true);
  auto m = waitMessage(10s);
  ASSERT_TRUE(m);
  m->dispatch();
  EXPECT_EQ(ticks, 1);

  timer.setInterval(1h);
  EXPECT_EQ(timer.interval(), 1h);
  // Setting the interval restarts the count, so the next tick is an hour away.
  EXPECT_FALSE(waitMessage(60ms)) << "the new interval starts now";

  timer.setInterval(10ms);
  m = waitMessage(10s);
  ASSERT_TRUE(m);
  // The tick was taken at the 10 ms interval; dispatching it after disabling runs nothing, so
  // ticks stays 1.
  timer.setEnabled(false);  // a tick taken before disabling is not run
  m->dispatch();
  EXPECT_EQ(ticks, 1);

  timer.setInterval(std::chrono::milliseconds(INT64_MAX));
  // An interval beyond the range is clamped: INT64_MAX ms becomes 0x7FFFFFFF ms.
  EXPECT_EQ(timer.interval(), std::chrono::milliseconds(0x7FFFFFFF));
}

TEST(Timer, CallbackMayRearmItsOwnTimer) {
  drain();
  // The shape of a retry: disable, double the interval, enable again.
  std::unique_ptr<Timer> timer;
  std::vector<std::chrono::milliseconds> seen;
  // Each tick disables the timer, records its interval, doubles it and re-enables it until three
  // ticks are seen: 5, 10 and 20 ms. After the third, the timer stays disabled and nothing more
  // arrives.
  timer = std::make_unique<Timer>(
      [&] {
        timer->setEnabled(false);
        seen.push_back(timer->interval());
        timer->setInterval(timer->interval() * 2);
        timer->setEnabled(seen.size() < 3);
      },
      5ms, true);
  for (int i = 0; i < 3; ++i) {
    auto m = waitMessage(10s);
    ASSERT_TRUE(m);
    m->dispatch();
  }
  EXPECT_EQ(seen, (std::vector<std::chrono::milliseconds>{5ms, 10ms, 20ms}));
  EXPECT_FALSE(timer->enabled());
  EXPECT_FALSE(waitMessage(80ms));
}

TEST(Timer, DestroyedTimerNeverFires) {
  drain();
  int ticks = 0;
  auto timer = std::make_unique<Timer>([&] { ++ticks; }, 5ms, true);
  auto m = waitMessage(10s);
  ASSERT_TRUE(m);
  // The timer is destroyed between taking its tick and dispatching it, so the tick runs nothing.
  timer.reset();
  m->dispatch();
  EXPECT_EQ(ticks, 0);
  EXPECT_FALSE(waitMessage(50ms));

  // A timer may also destroy itself from its own callback.
  timer = std::make_unique<Timer>(
      [&] {
        ++ticks;
        // The timer destroys itself inside its own callback, so only one tick happens in 60 ms.
        timer.reset();
      },
      5ms, true);
  pump(60ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer);
}

TEST(Timer, RejectsBadArguments) {
  // A zero or negative interval and a null callback throw; a rejected setInterval leaves the old
  // interval in place.
  EXPECT_THROW(Timer([] {}, 0ms, true), std::invalid_argument);
  EXPECT_THROW(Timer([] {}, -5ms, true), std::invalid_argument);
  EXPECT_THROW(Timer(nullptr, 10ms, true), std::invalid_argument);
  Timer timer([] {}, 10ms, false);
  EXPECT_THROW(timer.setInterval(0ms), std::invalid_argument);
  EXPECT_EQ(timer.interval(), 10ms);
}
