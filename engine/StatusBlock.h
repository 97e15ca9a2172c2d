// The status block "QX8_CVFservice": 2060 shared bytes through which a running
// engine and the command lines that control it meet. It is the engine's
// single-instance guard too: while the block lives, an engine runs.
//
// Layout (little-endian):
//   0     1 byte     stop flag: 1 asks the run loop to end
//   1     1 byte     pause flag: 1 paused, 0 not
//   2     1 byte     reset counter, wraps; any change resets the status
//   3     1 byte     not used, 0
//   4     4 bytes    the engine's process id
//   8     2050 bytes status text, UTF-16, NUL-terminated, at most 1024 units
//   2058  2 bytes    not used
//
// TStatusBlock is the engine's private copy of the block; the free functions
// read single fields of a copy of the block. Each field has one writer, so
// the block carries no lock.
//
// Thread-safety: a TStatusBlock belongs to one thread; the field functions
// may be used on any copy from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char kStatusBlockName[] = "QX8_CVFservice";
inline constexpr std::size_t kStatusBlockSize = 2060;

inline constexpr std::size_t kStatusStopOffset = 0;
inline constexpr std::size_t kStatusPauseOffset = 1;
inline constexpr std::size_t kStatusResetOffset = 2;
inline constexpr std::size_t kStatusProcessIdOffset = 4;
inline constexpr std::size_t kStatusTextOffset = 8;
inline constexpr std::size_t kStatusTextFieldSize = 2050;
inline constexpr std::size_t kStatusTextMaxUnits = 1024;

struct TStatusBlock {
  std::uint8_t Stop = 0;
  std::uint8_t Pause = 0;
  std::uint8_t Reset = 0;
  std::uint32_t ProcessId = 0;
  std::u16string Status;  // at most kStatusTextMaxUnits units

  // Back to all zeros: flags and counter 0, no process id, empty text.
  void Clear() { *this = TStatusBlock(); }
  // Sets the status text from UTF-8, cut to kStatusTextMaxUnits units.
  void SetStatusText(const std::string& aText);

  // Writes the whole block (kStatusBlockSize bytes) into aBlock.
  void WriteTo(unsigned char* aBlock) const;
  // Writes only the status text field.
  void WriteStatusTo(unsigned char* aBlock) const;
};

// Single fields of a copy of the block.
std::uint32_t StatusProcessId(const unsigned char* aBlock);
// The status text as UTF-8; stops at the first NUL or at the field's end.
std::string StatusText(const unsigned char* aBlock);
