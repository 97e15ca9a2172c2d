#include "RWLock.h"

#include <algorithm>
#include <stdexcept>

namespace platform {

RWLock::Reader* RWLock::findReader(std::thread::id id) {
  for (auto& r : readers_)
    if (r.id == id) return &r;
  return nullptr;
}

void RWLock::dropReader(std::thread::id id) {
  std::erase_if(readers_, [id](const Reader& r) { return r.id == id; });
}

void RWLock::lockRead() {
  const auto self = std::this_thread::get_id();
  std::unique_lock lk(mutex_);
  if (writeDepth_ > 0 && writer_ == self) {
    ++writeDepth_;  // nested read inside our own write
    return;
  }
  if (Reader* r = findReader(self)) {
    ++r->depth;  // nested read; never waits, so a waiting writer cannot deadlock us
    return;
  }
  // New readers let waiting writers go first, so writers are not starved.
  changed_.wait(lk, [&] { return writeDepth_ == 0 && waitingWriters_ == 0; });
  readers_.push_back({self, 1});
}

void RWLock::unlockRead() {
  const auto self = std::this_thread::get_id();
  std::unique_lock lk(mutex_);
  if (writeDepth_ > 0 && writer_ == self) {
    releaseWriteDepth();
    return;
  }
  Reader* r = findReader(self);
  if (!r) throw std::logic_error("RWLock: read side released by a thread that does not hold it");
  if (--r->depth == 0) {
    dropReader(self);
    if (readers_.empty()) changed_.notify_all();
  }
}

void RWLock::lockWrite() {
  const auto self = std::this_thread::get_id();
  std::unique_lock lk(mutex_);
  if (writeDepth_ > 0 && writer_ == self) {
    ++writeDepth_;
    return;
  }
  // A reader asking to write gives its reads up while it waits and takes
  // them back, nested inside the write, once it has the lock.
  int heldReads = 0;
  if (Reader* r = findReader(self)) {
    heldReads = r->depth;
    dropReader(self);
    if (readers_.empty()) changed_.notify_all();
  }
  ++waitingWriters_;
  changed_.wait(lk, [&] { return writeDepth_ == 0 && readers_.empty(); });
  --waitingWriters_;
  writer_ = self;
  writeDepth_ = 1 + heldReads;
}

void RWLock::unlockWrite() {
  const auto self = std::this_thread::get_id();
  std::unique_lock lk(mutex_);
  if (writeDepth_ == 0 || writer_ != self)
    throw std::logic_error("RWLock: write side released by a thread that does not hold it");
  releaseWriteDepth();
}

void RWLock::releaseWriteDepth() {
  if (--writeDepth_ == 0) {
    writer_ = {};
    changed_.notify_all();
  }
}

}  // namespace platform
