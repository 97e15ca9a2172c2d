// A named block of shared bytes that lives exactly as long as some process
// holds it open, as a named file mapping does on Windows. The engine keeps one
// as its single-instance guard and control channel; control commands open it.
// A crashed or killed holder releases its hold with its process, so a block
// never outlives the last live holder for the next creator or opener.
//
// Blocks belong to the account that creates them: each account has a folder
// of its own, so the same name names different blocks for different accounts.
// Only that account (and root, which may do anything) can open a block, hold
// it or change it; other accounts may read its data file, nothing more.
//
// Files (the folder belongs to the account, mode 0755; made as needed):
//   root:          $CORVINA_ROOT/run/corvina/blocks/
//   any other uid: $CORVINA_ROOT/run/corvina/users/<uid>/, in a folder that
//                  root makes with mode 1777 (sticky: nobody removes or
//                  renames another account's folder); an account that may
//                  make it itself (a machine root of its own) does so
// in that folder:
//   <name>       (0600) the block's entry: names its data file; every holder
//                keeps a shared lock on it for as long as it holds the block,
//                the creator also a write lock that tells its process id
//   <name>.data  (0644) the data, unless the creator named a file of its own
//   .guard       (0600) locked exclusively around every create, open and
//                close, so the decisions "live, stale or missing" and "last
//                holder gone" never race
// An entry that nobody holds is stale (its holders died) and is removed, with
// its data file, by the next create or open of that name. Nothing there is
// opened through a link or waited on as a FIFO, files of another owner are
// never used, and removals go through the folder's descriptor.
//
// The data is read and written with single calls, never mapped, so a file that
// has been cut short gives a failed read, not a fault.
//
// Thread-safety: a NamedBlock may be used from one thread at a time; its bytes
// are shared with other processes and carry no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "UniqueFd.h"

namespace platform {

class NamedBlock {
 public:
  // Creates the block of `size` zero bytes, or opens the live block of that
  // name (then alreadyExisted() is true, its size is the existing one and
  // `backingFile` is not touched). With a backing file the data lives in that
  // file, created anew with mode 0644 and deleted when the last holder closes
  // (or, after a crash, by the next create or open of the name).
  // Throws OSError("CreateFile") when the backing file cannot be made, and
  // OSError("CreateFileMapping") for everything else (123 for an invalid
  // name, 87 for size 0, 5 when the account's folder is not its own alone).
  static NamedBlock create(const std::string& name, std::size_t size,
                           const std::string& backingFile = {});

  // Opens this account's live block of that name for reading and writing.
  // Never throws: on failure the result is empty and error() tells why (2
  // when no live block has the name, 123 for an invalid name, 5 when access
  // is denied).
  static NamedBlock open(const std::string& name);

  NamedBlock() = default;
  NamedBlock(NamedBlock&& other) noexcept = default;
  NamedBlock& operator=(NamedBlock&& other) noexcept;
  NamedBlock(const NamedBlock&) = delete;
  NamedBlock& operator=(const NamedBlock&) = delete;
  ~NamedBlock();  // close()

  bool isOpen() const { return entry_.valid(); }
  explicit operator bool() const { return isOpen(); }
  int error() const { return error_; }  // 0 unless open() failed
  bool alreadyExisted() const { return alreadyExisted_; }
  const std::string& name() const { return name_; }
  std::size_t size() const { return size_; }  // as created, or as found when opened
  const std::string& dataFile() const { return dataPath_; }

  // Reads `count` bytes at `offset`; false when the block is not open or its
  // data file no longer holds them (it has been cut short).
  bool read(std::size_t offset, void* buffer, std::size_t count) const;
  // Writes `count` bytes at `offset` within the block's size; false on failure.
  bool write(std::size_t offset, const void* bytes, std::size_t count) const;

  // The process that created the block and holds it still, as another
  // process sees it; 0 when none does (or when asked in the creator's own
  // process). A process that creates a block should not also open it: closing
  // that second hold gives up the creator's mark.
  std::uint32_t creatorProcess() const;

  // Owner and group ids of the block's data file.
  // Throws OSError("GetSecurityInfo") on failure.
  std::uint32_t ownerId() const;
  std::uint32_t groupId() const;

  // Gives up this hold; the block and its files disappear with the last
  // holder. Never throws; closing an empty block does nothing.
  void close();

  // The folder that holds this account's blocks.
  static std::string folder();

 private:
  // Attaches to the live block whose entry is `name` in the folder, with the
  // folder's guard held. On failure the result is empty with error_ set; a
  // stale entry is removed on the way.
  static NamedBlock attach(int folder, const std::string& name);
  struct stat dataStat(const char* call) const;

  std::string name_;
  std::string dataPath_;
  UniqueFd folder_;
  UniqueFd entry_;  // holds the shared lock (and the creator's write lock)
  UniqueFd data_;
  std::size_t size_ = 0;
  bool alreadyExisted_ = false;
  int error_ = 0;
};

}  // namespace platform
