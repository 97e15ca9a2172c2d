// platform::findText, in every way of comparing this processor has, against
// std::string_view::find on texts built so that needles sit at every offset
// around the 32-, 64- and 128-byte steps, near misses (first and last byte
// right, middle wrong) abound, and the text ends inside a step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TextFind.h"

namespace {

// The ways of comparing this processor can run.
std::vector<platform::TextFindVectors> WaysHere() {
  std::vector<platform::TextFindVectors> ways{platform::TextFindVectors::none};
  if (platform::widestTextFindVectors() >= platform::TextFindVectors::avx2)
    ways.push_back(platform::TextFindVectors::avx2);
  if (platform::widestTextFindVectors() >= platform::TextFindVectors::avx512)
    ways.push_back(platform::TextFindVectors::avx512);
  return ways;
}

class FindTextWay : public ::testing::TestWithParam<platform::TextFindVectors> {};

TEST_P(FindTextWay, GivesTheSamePositionsAsFind) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int round = 0; round < 400; ++round) {
    const std::string alphabet = round % 2 ? "AB" : "ABC D\xC3\xA9";
    std::string text;
    const int length = pick(600);
    for (int i = 0; i < length; ++i)
      text += alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))];
    for (std::size_t n : {0u, 1u, 2u, 3u, 5u, 9u, 33u}) {
      std::string needle;
      if (n <= text.size() && pick(2) == 0) {
        needle =
            text.substr(static_cast<std::size_t>(pick(static_cast<int>(text.size() - n + 1))), n);
      } else {
        for (std::size_t i = 0; i < n; ++i)
          needle += alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))];
      }
      for (std::size_t from = 0; from <= text.size() + 1;
           from += 1 + static_cast<std::size_t>(pick(40))) {
        ASSERT_EQ(platform::findTextWith(GetParam(), text, needle, from),
                  std::string_view(text).find(needle, from))
            << "text " << text << " needle " << needle << " from " << from;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WaysOfThisProcessor, FindTextWay, ::testing::ValuesIn(WaysHere()));

TEST(FindText, EveryOccurrenceInOrder) {
  const std::string text = std::string(40, 'x') + "WAR" + std::string(29, 'x') + "WARWAR" + "xWA";
  std::vector<std::size_t> found;
  for (std::size_t p = platform::findText(text, "WAR", 0); p != std::string_view::npos;
       p = platform::findText(text, "WAR", p + 1))
    found.push_back(p);
  EXPECT_EQ(found, (std::vector<std::size_t>{40, 72, 75}));
}

}  // namespace
