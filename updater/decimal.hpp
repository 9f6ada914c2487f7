// Decimal numbers as the feed, the record and the journal spell them: ASCII
// digits only, no sign, no leading zero, at most a given value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace updater {

inline std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t largest) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (largest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace updater
