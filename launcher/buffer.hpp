// Filling a buffer from a system call that does not say in advance how much
// room its answer needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace launcher {

// The largest answer a path query may give: the system's limit for a path
// is 32,767 units plus the terminating zero.
inline constexpr std::uint32_t largestPathBuffer = 32768;

// Calls `query(buffer, capacity)` with a growing buffer until the answer
// fits. The query returns the number of units it wrote, without the
// terminating zero, when they fit; 0 when it failed; and a number at least
// as large as `capacity` when the buffer was too small: either the size it
// needs or `capacity` itself (a truncated answer). Gives up past `limit`.
template <typename Query>
std::optional<std::u16string> fillBuffer(Query query, std::uint32_t limit = largestPathBuffer) {
  std::uint32_t capacity = 260;
  std::u16string buffer;
  for (;;) {
    buffer.assign(capacity, u'\0');
    const std::uint32_t length = query(buffer.data(), capacity);
    if (length == 0) return std::nullopt;
    if (length < capacity) {
      buffer.resize(length);
      return buffer;
    }
    if (capacity >= limit) return std::nullopt;
    // A reported size is taken as given; a truncated answer doubles the room.
    const std::uint64_t wanted = length > capacity ? std::uint64_t{length} : std::uint64_t{capacity} * 2;
    capacity = wanted < limit ? static_cast<std::uint32_t>(wanted) : limit;
  }
}

}  // namespace launcher
