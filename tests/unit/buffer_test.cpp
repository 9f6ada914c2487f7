#include "buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace launcher {
namespace {

std::u16string pathOfLength(std::size_t length) {
  std::u16string path(length, u'x');
  for (std::size_t i = 0; i < length; i += 7) path[i] = u'\\';
  return path;
}

// Like GetModuleFileNameW: a truncated answer fills the buffer and returns
// its size.
auto truncatingQuery(const std::u16string& answer) {
  return [answer](char16_t* buffer, std::uint32_t capacity) -> std::uint32_t {
    const std::size_t written = std::min<std::size_t>(answer.size(), capacity);
    std::copy_n(answer.begin(), written, buffer);
    if (written == capacity) {
      buffer[capacity - 1] = u'\0';
      return capacity;
    }
    buffer[written] = u'\0';
    return static_cast<std::uint32_t>(written);
  };
}

// Like GetFinalPathNameByHandleW: a buffer too small gets nothing, and the
// answer is the size needed with the terminating zero.
auto sizingQuery(const std::u16string& answer) {
  return [answer](char16_t* buffer, std::uint32_t capacity) -> std::uint32_t {
    if (answer.size() + 1 > capacity) return static_cast<std::uint32_t>(answer.size() + 1);
    std::copy(answer.begin(), answer.end(), buffer);
    buffer[answer.size()] = u'\0';
    return static_cast<std::uint32_t>(answer.size());
  };
}

TEST(FillBuffer, GrowsUntilTheWholeAnswerFits) {
  for (const std::size_t length : {1, 258, 259, 260, 261, 519, 520, 521, 1000, 4096, 32766, 32767}) {
    const std::u16string answer = pathOfLength(length);
    EXPECT_EQ(fillBuffer(truncatingQuery(answer)), answer) << length;
    EXPECT_EQ(fillBuffer(sizingQuery(answer)), answer) << length;
  }
}

TEST(FillBuffer, FailureGivesNothing) {
  EXPECT_EQ(fillBuffer([](char16_t*, std::uint32_t) -> std::uint32_t { return 0; }), std::nullopt);
}

TEST(FillBuffer, GivesUpPastTheLimitInsteadOfLoopingForever) {
  int calls = 0;
  const auto alwaysTooSmall = [&](char16_t*, std::uint32_t capacity) -> std::uint32_t {
    ++calls;
    return capacity;
  };
  EXPECT_EQ(fillBuffer(alwaysTooSmall), std::nullopt);
  EXPECT_LT(calls, 20);
  EXPECT_EQ(fillBuffer(sizingQuery(pathOfLength(40000))), std::nullopt);
  EXPECT_EQ(fillBuffer([](char16_t*, std::uint32_t) -> std::uint32_t { return 0xFFFFFFFFu; }), std::nullopt);
}

}  // namespace
}  // namespace launcher
