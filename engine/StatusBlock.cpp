/*
 * Converts the engine's TStatusBlock to and from the raw block byte by byte, so the little-endian
 * layout holds whatever the host's byte order.
 */
#include "StatusBlock.h"

#include <cstring>

#include "Utf16.h"

namespace {

void PutUInt32(unsigned char* aAt, std::uint32_t aValue) {
  // Example: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) aAt[i] = static_cast<unsigned char>(aValue >> (8 * i));
}

}  // namespace

void TStatusBlock::SetStatusText(const std::string& aText) {
  Status = platform::utf8ToUtf16(aText);
  if (Status.size() > kStatusTextMaxUnits) Status.resize(kStatusTextMaxUnits);
}

void TStatusBlock::WriteTo(unsigned char* aBlock) const {
  // Zeroing first leaves the unused bytes, and any text units that are not written, at 0.
  std::memset(aBlock, 0, kStatusBlockSize);
  aBlock[kStatusStopOffset] = Stop;
  aBlock[kStatusPauseOffset] = Pause;
  aBlock[kStatusResetOffset] = Reset;
  PutUInt32(aBlock + kStatusProcessIdOffset, ProcessId);
  WriteStatusTo(aBlock);
}

void TStatusBlock::WriteStatusTo(unsigned char* aBlock) const {
  // At most 1024 units fill 2048 bytes, so the field's last 2 bytes always stay 0 as the
  // terminator.
  unsigned char field[kStatusTextFieldSize] = {};
  for (std::size_t i = 0; i < Status.size() && i < kStatusTextMaxUnits; ++i) {
    field[2 * i] = static_cast<unsigned char>(Status[i] & 0xFF);
    field[2 * i + 1] = static_cast<unsigned char>(Status[i] >> 8);
  }
  std::memcpy(aBlock + kStatusTextOffset, field, sizeof field);
}

std::uint32_t StatusProcessId(const unsigned char* aBlock) {
  std::uint32_t value = 0;
  // Takes the highest byte first, so each shift puts the earlier bytes below it.
  for (int i = 3; i >= 0; --i) value = (value << 8) | aBlock[kStatusProcessIdOffset + i];
  return value;
}

std::string StatusText(const unsigned char* aBlock) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < kStatusTextFieldSize; i += 2) {
    char16_t unit = static_cast<char16_t>(aBlock[kStatusTextOffset + i] |
                                          (aBlock[kStatusTextOffset + i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return platform::utf16ToUtf8(text);
}
