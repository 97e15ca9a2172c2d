/*
 * Gives each thread a queue of posted messages, plus timer ticks made on demand. Other threads
 * reach a queue through a weak handle and post under its mutex. The owning thread takes posted
 * messages first, and otherwise makes a tick from its registered timers. Timers register a raw
 * pointer to their shared state with the creating thread's queue and remove it when destroyed. A
 * tick holds its timer only weakly, so a destroyed timer's tick dispatches nothing, and the queue
 * is closed when its thread ends.
 */
#include "MessageQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace platform {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace detail {

// Shared so that a taken tick can refer to it weakly; due only matters while enabled.
struct TimerState : std::enable_shared_from_this<TimerState> {
  std::function<void()> onTimer;
  milliseconds interval{0};
  bool enabled = false;
  Clock::time_point due;
};

// The posted messages are shared with posting threads and guarded by the
// mutex; the timers belong to the owning thread alone.
struct Queue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Message> posted;
  bool closed = false;
  std::vector<TimerState*> timers;

  bool post(Message m) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (closed) return false;
      posted.push_back(std::move(m));
    }
    arrived.notify_one();
    return true;
  }

  // Drops what is still waiting once the owning thread ends; later posts fail.
  void close() {
    // Declared before the lock, so the dropped messages are destroyed after the mutex is released.
    std::deque<Message> dropped;
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    dropped.swap(posted);
  }

  std::optional<Message> takePosted() {
    std::lock_guard<std::mutex> lock(mutex);
    if (posted.empty()) return std::nullopt;
    Message m = std::move(posted.front());
    posted.pop_front();
    return m;
  }

  // The earliest due enabled timer makes one tick and moves to its first due
  // time after `now`, so ticks missed meanwhile collapse into this one.
  std::optional<Message> takeTick(Clock::time_point now) {
    TimerState* next = nullptr;
    for (TimerState* t : timers) {
      if (t->enabled && t->due <= now && (next == nullptr || t->due < next->due)) next = t;
    }
    if (next == nullptr) return std::nullopt;
    // Example: interval 1000 ms, due at 5000, now 7300: 2300/1000+1 = 3 steps, so due becomes
    // 8000.
    next->due += next->interval * ((now - next->due) / next->interval + 1);
    Message m = makeTick(next->weak_from_this());
    return m;
  }

  std::optional<Clock::time_point> nextDue() const {
    std::optional<Clock::time_point> due;
    for (const TimerState* t : timers) {
      if (t->enabled && (!due || t->due < *due)) due = t->due;
    }
    return due;
  }

  std::optional<Message> take(Clock::time_point now) {
    if (auto m = takePosted()) return m;
    return takeTick(now);
  }

  std::optional<Message> wait(milliseconds timeout) {
    // Negative timeouts count as zero; take runs before the deadline check, so a zero timeout
    // still returns a message that is ready.
    const Clock::time_point deadline = Clock::now() + std::max(timeout, milliseconds(0));
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (auto m = take(now)) return m;
      if (now >= deadline) return std::nullopt;
      Clock::time_point until = deadline;
      // Timers are read without the mutex, as only this thread touches them; the wait ends early
      // when a timer falls due.
      if (auto due = nextDue(); due && *due < until) until = *due;
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate wakes on posted messages; a timed or spurious wake just loops back to take.
      arrived.wait_until(lock, until, [this] { return !posted.empty(); });
    }
  }

  static Message makeCall(std::function<void()> call) {
    Message m;
    m.kind_ = Message::Kind::Call;
    m.call_ = std::move(call);
    return m;
  }

  static Message makeQuit(int exitCode) {
    Message m;
    m.kind_ = Message::Kind::Quit;
    m.exitCode_ = exitCode;
    return m;
  }

  static Message makeTick(std::weak_ptr<TimerState> timer) {
    Message m;
    m.kind_ = Message::Kind::TimerTick;
    m.timer_ = std::move(timer);
    return m;
  }
};

}  // namespace detail

namespace {

// The largest signed 32-bit count of milliseconds; longer intervals are clamped to it.
constexpr milliseconds kMaxInterval{0x7FFFFFFF};

struct QueueHolder {
  std::shared_ptr<detail::Queue> queue = std::make_shared<detail::Queue>();
  // Runs at thread exit; the Queue itself lives on while a handle has it locked or a Timer owns
  // it.
  ~QueueHolder() { queue->close(); }
};

const std::shared_ptr<detail::Queue>& ownQueue() {
  thread_local QueueHolder holder;
  return holder.queue;
}

milliseconds checkedInterval(milliseconds interval) {
  if (interval <= milliseconds(0)) throw std::invalid_argument("Timer interval must be positive");
  return std::min(interval, kMaxInterval);
}

}  // namespace

void Message::dispatch() const {
  switch (kind_) {
    case Kind::Call:
      if (call_) call_();
      break;
    case Kind::TimerTick:
      // Holding the state keeps the callback alive should it destroy its timer.
      if (auto timer = timer_.lock(); timer && timer->enabled) timer->onTimer();
      break;
    case Kind::Quit:
      break;
  }
}

ThreadQueue ThreadQueue::current() { return ThreadQueue(ownQueue()); }

bool ThreadQueue::post(std::function<void()> call) const {
  auto q = queue_.lock();
  return q && q->post(detail::Queue::makeCall(std::move(call)));
}

bool ThreadQueue::postQuit(int exitCode) const {
  auto q = queue_.lock();
  return q && q->post(detail::Queue::makeQuit(exitCode));
}

// The weak lock alone is not enough: a live Timer keeps the Queue after its thread ends, so closed
// is checked too.
bool ThreadQueue::alive() const {
  auto q = queue_.lock();
  if (!q) return false;
  std::lock_guard<std::mutex> lock(q->mutex);
  return !q->closed;
}

std::optional<Message> peekMessage() { return ownQueue()->take(Clock::now()); }

std::optional<Message> waitMessage(milliseconds timeout) { return ownQueue()->wait(timeout); }

void postQuitMessage(int exitCode) { ownQueue()->post(detail::Queue::makeQuit(exitCode)); }

Timer::Timer(std::function<void()> onTimer, milliseconds interval, bool enabled)
    : queue_(ownQueue()), state_(std::make_shared<detail::TimerState>()) {
  if (!onTimer) throw std::invalid_argument("Timer callback is empty");
  state_->onTimer = std::move(onTimer);
  state_->interval = checkedInterval(interval);
  // The queue keeps only a raw pointer; the destructor erases it before state_ is released.
  queue_->timers.push_back(state_.get());
  setEnabled(enabled);
}

Timer::~Timer() { std::erase(queue_->timers, state_.get()); }

bool Timer::enabled() const { return state_->enabled; }

void Timer::setEnabled(bool enabled) {
  // Only an off-to-on change arms the timer, so enabling an enabled timer keeps its phase.
  if (enabled && !state_->enabled) state_->due = Clock::now() + state_->interval;
  state_->enabled = enabled;
}

milliseconds Timer::interval() const { return state_->interval; }

void Timer::setInterval(milliseconds interval) {
  state_->interval = checkedInterval(interval);
  // Changing the interval restarts the count from now, dropping the old phase.
  if (state_->enabled) state_->due = Clock::now() + state_->interval;
}

}  // namespace platform
