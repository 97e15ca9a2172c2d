/*
 * Checks the little-endian byte layout TStatusBlock writes and StatusProcessId and StatusText read
 * back; WriteTo writes the whole block, WriteStatusTo only the text, and Clear zeroes the copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "StatusBlock.h"

namespace {

TEST(StatusBlock, WholeBlockLayoutIsLittleEndian) {
  TStatusBlock block;
  block.Stop = 1;
  block.Reset = 7;
  block.ProcessId = 0x12345678;
  block.SetStatusText("Ready");
  // The 0xAA fill makes any byte WriteTo skips show up in the zero-tail check.
  std::vector<unsigned char> bytes(kStatusBlockSize, 0xAA);
  block.WriteTo(bytes.data());

  // Stop and Reset take two bytes each, the process id four, and the text two bytes a character
  // from byte 8.
  const unsigned char head[] = {1,   0, 7,   0, 0x78, 0x56, 0x34, 0x12, 'R', 0,
                                'e', 0, 'a', 0, 'd',  0,    'y',  0,    0,   0};
  EXPECT_EQ(0, std::memcmp(bytes.data(), head, sizeof head));
  for (std::size_t i = sizeof head; i < kStatusBlockSize; ++i) ASSERT_EQ(0, bytes[i]) << i;
  EXPECT_EQ(0x12345678u, StatusProcessId(bytes.data()));
  EXPECT_EQ("Ready", StatusText(bytes.data()));
}

TEST(StatusBlock, StatusTextIsCutAndLeavesTheOtherFieldsAlone) {
  std::vector<unsigned char> bytes(kStatusBlockSize, 0);
  bytes[0] = 1;
  bytes[2] = 9;
  bytes[2058] = 0x55;
  TStatusBlock block;
  // 1500 characters are cut to 1024, which end 2048 bytes past the text's start, where the NUL
  // sits.
  block.SetStatusText(std::string(1500, 'x'));
  block.WriteStatusTo(bytes.data());
  EXPECT_EQ(std::string(1024, 'x'), StatusText(bytes.data()));
  EXPECT_EQ(0, bytes[kStatusTextOffset + 2048]);  // the terminating NUL fits
  EXPECT_EQ(1, bytes[0]);
  EXPECT_EQ(9, bytes[2]);
  EXPECT_EQ(0x55, bytes[2058]);

  block.SetStatusText("Prüfung € 𝄞");
  block.WriteStatusTo(bytes.data());
  EXPECT_EQ("Prüfung € 𝄞", StatusText(bytes.data()));
}

TEST(StatusBlock, ClearZeroesTheCopy) {
  TStatusBlock block;
  block.Pause = 1;
  block.ProcessId = 5;
  block.SetStatusText("x");
  block.Clear();
  std::vector<unsigned char> bytes(kStatusBlockSize, 0xFF);
  block.WriteTo(bytes.data());
  EXPECT_EQ(std::vector<unsigned char>(kStatusBlockSize, 0), bytes);
}

}  // namespace
