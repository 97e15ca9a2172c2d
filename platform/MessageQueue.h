// A message queue per thread, with timers whose ticks come through it, as the
// units expect of a thread's window-message queue. Each thread gets its queue
// on first use. Any thread may post a callback or a quit message to a thread
// through its ThreadQueue handle; the owning thread takes messages one at a
// time, without waiting (peekMessage) or waiting up to a time-out
// (waitMessage), and dispatches them. Posted messages come out in the order
// they were posted, ahead of timer ticks.
//
// A Timer ticks on the thread that created it, and only while that thread
// takes messages: a tick is made when the thread asks for a message and the
// timer is due, so a timer never has more than one tick waiting, and ticks
// missed while the thread was busy are not made up. Ticks keep the timer's
// phase: a 1000 ms timer lands at about the same fraction of each second.
//
// Thread-safety: ThreadQueue handles may be copied and used from any thread.
// peekMessage, waitMessage and postQuitMessage work on the calling thread's
// own queue. A Timer, and a Message taken from a queue, belong to the thread
// that made them: use and destroy them on that thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

namespace detail {
struct Queue;
struct TimerState;
}  // namespace detail

// One message taken from the calling thread's queue.
class Message {
 public:
  enum class Kind { Call, TimerTick, Quit };

  Kind kind() const { return kind_; }
  bool isQuit() const { return kind_ == Kind::Quit; }
  // The code given to postQuit; 0 for other messages.
  int exitCode() const { return exitCode_; }

  // Runs the posted callback, or the timer's callback for a tick (nothing when
  // the timer has been destroyed or disabled since). A quit message does
  // nothing. Errors of the callback propagate to the caller.
  void dispatch() const;

 private:
  friend struct detail::Queue;
  Kind kind_ = Kind::Call;
  int exitCode_ = 0;
  std::function<void()> call_;
  std::weak_ptr<detail::TimerState> timer_;
};

// Names one thread's queue so that other threads can post to it. An empty
// handle, or one whose thread has ended, accepts nothing.
class ThreadQueue {
 public:
  ThreadQueue() = default;

  // The calling thread's queue, created on first use.
  static ThreadQueue current();

  // Appends a callback for the owning thread to run when it dispatches.
  // Returns false when the thread has ended (the callback is dropped).
  bool post(std::function<void()> call) const;
  // Appends a quit message. Returns false when the thread has ended.
  bool postQuit(int exitCode = 0) const;

  // True while the owning thread lives.
  bool alive() const;

 private:
  explicit ThreadQueue(std::weak_ptr<detail::Queue> q) : queue_(std::move(q)) {}
  std::weak_ptr<detail::Queue> queue_;
};

// Takes the next message of the calling thread's queue without waiting.
std::optional<Message> peekMessage();
// Takes the next message, waiting at most `timeout` for one to arrive or for
// a timer of this thread to fall due. Empty when the time-out passes first.
std::optional<Message> waitMessage(std::chrono::milliseconds timeout);
// Posts a quit message to the calling thread's own queue.
void postQuitMessage(int exitCode = 0);

// A timer that ticks on the thread that created it. Created disabled or
// enabled; the first tick falls due one interval after enabling, and after
// every change of interval while enabled. Intervals above 2^31-1 ms are
// treated as that. Destroying the timer stops it: no tick of it is dispatched
// afterwards, even one already taken from the queue.
class Timer {
 public:
  // Throws std::invalid_argument when the interval is not positive or the
  // callback is empty.
  Timer(std::function<void()> onTimer, std::chrono::milliseconds interval, bool enabled);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  bool enabled() const;
  void setEnabled(bool enabled);
  std::chrono::milliseconds interval() const;
  // Throws std::invalid_argument when the interval is not positive.
  void setInterval(std::chrono::milliseconds interval);

 private:
  std::shared_ptr<detail::Queue> queue_;
  std::shared_ptr<detail::TimerState> state_;
};

}  // namespace platform
