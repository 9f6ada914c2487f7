#include "bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace launcher {
namespace {

// Sizes on both sides of the widths a faster routine would copy in: one
// byte, a word, two words, a cache-friendly 32.
const std::vector<std::size_t> sizes = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65};

// Start offsets within a word, so that every alignment of the two ranges
// against each other comes up.
constexpr std::size_t offsets = 9;

constexpr std::size_t arena = 160;

// Bytes no two of which are equal within the arena, with the high bit set
// in half of them, so that a misplaced or sign-extended byte shows.
std::vector<unsigned char> pattern() {
  std::vector<unsigned char> bytes(arena);
  for (std::size_t i = 0; i < arena; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

// What memmove must leave: the source as it was before the copy, written
// over the destination, and every other byte untouched.
std::vector<unsigned char> moved(std::vector<unsigned char> bytes, std::size_t to, std::size_t from,
                                 std::size_t count) {
  const std::vector<unsigned char> source(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
  for (std::size_t i = 0; i < count; ++i) bytes[to + i] = source[i];
  return bytes;
}

TEST(MoveBytes, EveryOverlapAlignmentAndSize) {
  // Within one arena the ranges overlap with the destination before the
  // source, after it, exactly on it, or not at all.
  for (const std::size_t count : sizes) {
    for (std::size_t from = 0; from < offsets + 16; ++from) {
      for (std::size_t to = 0; to < offsets + 16; ++to) {
        std::vector<unsigned char> bytes = pattern();
        const std::vector<unsigned char> expected = moved(bytes, to, from, count);
        void* result = moveBytes(bytes.data() + to, bytes.data() + from, count);
        ASSERT_EQ(result, bytes.data() + to);
        ASSERT_EQ(bytes, expected) << "count " << count << ", from " << from << ", to " << to;
      }
    }
  }
}

TEST(MoveBytes, FarApartRangesInBothOrders) {
  for (const std::size_t count : sizes) {
    for (std::size_t shift = 0; shift < offsets; ++shift) {
      for (const bool forwards : {true, false}) {
        std::vector<unsigned char> bytes = pattern();
        const std::size_t from = forwards ? shift : 80 + shift;
        const std::size_t to = forwards ? 80 : 0;
        const std::vector<unsigned char> expected = moved(bytes, to, from, count);
        moveBytes(bytes.data() + to, bytes.data() + from, count);
        ASSERT_EQ(bytes, expected) << "count " << count << ", from " << from << ", to " << to;
      }
    }
  }
}

TEST(FillBytes, SetsExactlyTheRangeToTheValueAsUnsignedChar) {
  struct Case {
    int value;
    unsigned char stored;
  };
  for (const Case c : {Case{0, 0x00}, Case{0x5A, 0x5A}, Case{0xFF, 0xFF}, Case{-1, 0xFF}, Case{0x1A5, 0xA5}}) {
    for (const std::size_t count : sizes) {
      for (std::size_t start = 0; start < offsets; ++start) {
        std::vector<unsigned char> bytes = pattern();
        std::vector<unsigned char> expected = bytes;
        for (std::size_t i = 0; i < count; ++i) expected[start + i] = c.stored;
        void* result = fillBytes(bytes.data() + start, c.value, count);
        ASSERT_EQ(result, bytes.data() + start);
        ASSERT_EQ(bytes, expected) << "value " << c.value << ", count " << count << ", start " << start;
      }
    }
  }
}

int sign(int value) { return (value > 0) - (value < 0); }

TEST(CompareBytes, OrdersByTheFirstDifferenceAsUnsignedChar) {
  struct Case {
    unsigned char left;
    unsigned char right;
    int order;
  };
  // 0x80 and above must count as large: a signed reading would turn them
  // negative and reverse the order.
  const std::array<Case, 4> cases = {{{0x41, 0x42, -1}, {0x42, 0x41, 1}, {0x80, 0x7F, 1}, {0x00, 0xFF, -1}}};
  for (const Case c : cases) {
    for (const std::size_t count : sizes) {
      if (count == 0) continue;
      for (std::size_t start = 0; start < offsets; ++start) {
        // The difference in the last byte, then in the first.
        for (const std::size_t at : {count - 1, std::size_t{0}}) {
          std::vector<unsigned char> left = pattern();
          std::vector<unsigned char> right = pattern();
          left[start + at] = c.left;
          right[start + at] = c.right;
          ASSERT_EQ(sign(compareBytes(left.data() + start, right.data() + start, count)), c.order)
              << "count " << count << ", start " << start << ", difference at " << at;
        }
      }
    }
  }
}

TEST(CompareBytes, SeesNothingPastTheCount) {
  for (const std::size_t count : sizes) {
    std::vector<unsigned char> left = pattern();
    std::vector<unsigned char> right = pattern();
    right[count] ^= 0x80;
    EXPECT_EQ(compareBytes(left.data(), right.data(), count), 0) << "count " << count;
    EXPECT_NE(compareBytes(left.data(), right.data(), count + 1), 0) << "count " << count;
  }
}

TEST(FindByte, FirstMatchWithinTheCountOnly) {
  for (const std::size_t count : sizes) {
    for (std::size_t start = 0; start < offsets; ++start) {
      std::vector<unsigned char> bytes(arena, 0x11);
      const unsigned char* from = bytes.data() + start;
      // A match just past the end must not be found.
      bytes[start + count] = 0xC3;
      ASSERT_EQ(findByte(from, 0xC3, count), nullptr) << "count " << count << ", start " << start;
      if (count == 0) continue;
      // The last byte, then an earlier match that must win over it; the
      // value is taken as unsigned char.
      bytes[start + count - 1] = 0xC3;
      ASSERT_EQ(findByte(from, 0xC3, count), from + count - 1);
      ASSERT_EQ(findByte(from, 0x1C3, count), from + count - 1);
      ASSERT_EQ(findByte(from, static_cast<signed char>(0xC3), count), from + count - 1);
      bytes[start + count / 2] = 0xC3;
      ASSERT_EQ(findByte(from, 0xC3, count), from + count / 2) << "count " << count << ", start " << start;
    }
  }
}

TEST(TextLength, CountsToTheFirstZero) {
  for (const std::size_t length : sizes) {
    for (std::size_t start = 0; start < offsets; ++start) {
      // High-bit bytes are no terminators; a second zero later changes
      // nothing.
      std::string text(arena, '\x80');
      text[start + length] = '\0';
      text[start + length + 1] = '\0';
      ASSERT_EQ(textLength(text.data() + start), length) << "start " << start;
    }
  }
}

}  // namespace
}  // namespace launcher
