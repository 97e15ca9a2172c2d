// A multiple-reader/single-writer lock that is re-entrant for its holder, as
// the units expect of their shared locks (the XML lock, the log's lock, the
// data module's lock): a thread may take the read side again while it holds
// it, and a thread holding the write side may take either side again. A
// thread that holds only the read side and asks for the write side gives its
// reads up while it waits, and gets them back, nested, once it writes.
//
// Thread-safety: every method may be called from any thread. Each lock/unlock
// pair must be made on the same thread; the guards below do that.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class RWLock {
 public:
  RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  void lockRead();
  void unlockRead();
  void lockWrite();
  void unlockWrite();

 private:
  struct Reader {
    std::thread::id id;
    int depth;
  };
  Reader* findReader(std::thread::id id);
  void dropReader(std::thread::id id);
  void releaseWriteDepth();  // mutex_ held by the caller

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id writer_;
  int writeDepth_ = 0;
  int waitingWriters_ = 0;
  std::vector<Reader> readers_;
};

// Holds the read side for its lifetime.
class ReadGuard {
 public:
  explicit ReadGuard(RWLock& lock) : lock_(lock) { lock_.lockRead(); }
  ~ReadGuard() { lock_.unlockRead(); }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  RWLock& lock_;
};

// Holds the write side for its lifetime.
class WriteGuard {
 public:
  explicit WriteGuard(RWLock& lock) : lock_(lock) { lock_.lockWrite(); }
  ~WriteGuard() { lock_.unlockWrite(); }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  RWLock& lock_;
};

}  // namespace platform
