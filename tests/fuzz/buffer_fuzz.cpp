// Growing a buffer for a system answer of unknown length.
//
// The input gives the answer's length (past the path limit too) and how the
// simulated system call reports a buffer that is too small: truncating the
// answer and returning the capacity, or returning the size it needs with or
// without the terminating zero, or failing. The answer comes back whole
// exactly when it fits within the limit, the buffer never grows past the
// limit, and the system never writes past the capacity it was given.
#include <optional>
#include <string>

#include "buffer.hpp"
#include "fuzz_check.hpp"

namespace {

enum class Reporting { truncated, sizeWithZero, sizeWithoutZero, failure };

char16_t unitAt(std::uint32_t i) { return static_cast<char16_t>(u'A' + i % 26); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint32_t length = (data[0] | (data[1] << 8) | ((data[2] & 1) << 16)) % 40000;
  const auto reporting = static_cast<Reporting>((data[2] >> 1) % 4);

  int calls = 0;
  const auto query = [&](char16_t* buffer, std::uint32_t capacity) -> std::uint32_t {
    FUZZ_CHECK(++calls <= 16);
    FUZZ_CHECK(capacity <= launcher::largestPathBuffer);
    const auto write = [&](std::uint32_t units) {
      for (std::uint32_t i = 0; i < units; ++i) buffer[i] = unitAt(i);
      buffer[units] = u'\0';
    };
    if (reporting == Reporting::failure || length == 0) return 0;
    if (length < capacity) {
      write(length);
      return length;
    }
    switch (reporting) {
      case Reporting::truncated:
        write(capacity - 1);
        return capacity;
      case Reporting::sizeWithZero:
        return length + 1;
      default:
        return length;
    }
  };

  const std::optional<std::u16string> answer = launcher::fillBuffer(query);
  const bool fits = reporting != Reporting::failure && length > 0 && length < launcher::largestPathBuffer;
  FUZZ_CHECK(answer.has_value() == fits);
  if (answer) {
    FUZZ_CHECK(answer->size() == length);
    for (std::uint32_t i = 0; i < length; ++i) FUZZ_CHECK((*answer)[i] == unitAt(i));
  }
  return 0;
}
