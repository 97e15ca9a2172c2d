// A named block of shared memory that lives exactly as long as some process
// holds it open, as a named file mapping does on Windows. The engine keeps one
// as its single-instance guard and control channel; control commands open it.
// A crashed or killed holder releases its hold with its process, so a block
// never outlives the last live holder for the next creator or opener.
//
// Every user may map, read and write a block (its data file has mode 0666
// whatever the umask); only its creator may remove or redirect it.
//
// Files, all under $CORVINA_ROOT/run/corvina/blocks/ (mode 1777, made as
// needed):
//   <name>       the block's entry: names its data file; every holder keeps a
//                shared lock on it for as long as it holds the block
//   <name>.data  the data, unless the creator named a file of its own
//   .guard       locked exclusively around every create, open and close, so
//                the decisions "live, stale or missing" and "last holder gone"
//                never race
// An entry that nobody holds is stale (its holders died) and is removed, with
// its data file, by the next create or open of that name.
//
// Thread-safety: a NamedBlock may be used from one thread at a time; the bytes
// it maps are shared with other processes and carry no lock. Views may be used
// from any thread and may outlive the block they came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "UniqueFd.h"

namespace platform {

class NamedBlock {
 public:
  enum class Access { read, write };

  // A mapped view of the whole block, unmapped when it goes away. Writing
  // through a read view is a fault, as on Windows.
  class View {
   public:
    View() = default;
    View(View&& other) noexcept;
    View& operator=(View&& other) noexcept;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View();

    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

   private:
    friend class NamedBlock;
    View(unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
  };

  // Creates the block of `size` zero bytes, or opens the live block of that
  // name (then alreadyExisted() is true, its size is the existing one and
  // `backingFile` is not touched). With a backing file the data lives in that
  // file, created anew with mode 0666 and deleted when the last holder closes
  // (or, after a crash, by the next create or open of the name).
  // Throws OSError("CreateFile") when the backing file cannot be made, and
  // OSError("CreateFileMapping") for everything else (123 for an invalid
  // name, 87 for size 0).
  static NamedBlock create(const std::string& name, std::size_t size,
                           const std::string& backingFile = {});

  // Opens the live block of that name for reading and writing. Never throws:
  // on failure the result is empty and error() tells why (2 when no live
  // block has the name, 123 for an invalid name, 5 when access is denied).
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
  std::size_t size() const { return size_; }
  const std::string& dataFile() const { return dataPath_; }

  // Maps the whole block. Throws OSError("MapViewOfFile") on failure.
  View map(Access access) const;

  // Owner and group ids of the block's data file.
  // Throws OSError("GetSecurityInfo") on failure.
  std::uint32_t ownerId() const;
  std::uint32_t groupId() const;

  // Gives up this hold; the block and its files disappear with the last
  // holder. Never throws; closing an empty block does nothing.
  void close();

  // The folder that holds the blocks of this machine.
  static std::string folder();

 private:
  // Attaches to the live block whose entry is at entryPath, with the folder's
  // guard held. On failure the result is empty with error_ set; a stale entry
  // is removed on the way.
  static NamedBlock attach(const std::string& entryPath);
  struct stat dataStat(const char* call) const;

  std::string name_;
  std::string entryPath_;
  std::string dataPath_;
  UniqueFd entry_;  // holds the shared lock
  UniqueFd data_;
  std::size_t size_ = 0;
  bool alreadyExisted_ = false;
  int error_ = 0;
};

}  // namespace platform
