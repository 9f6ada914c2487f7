#include "environment.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <unordered_set>

#include "text.hpp"

namespace launcher {
namespace {

// Upper case for the letters of the alphabets people write variable names
// in (Latin, Greek, Cyrillic), as the system's case-insensitive comparison
// of names treats them. Other characters compare as they are.
char32_t upperCase(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c == 0x130 || c == 0x131) return c;  // dotted and dotless I have no partner in the other case
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~char32_t{1};
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
  if (c == 0x3C2) return 0x3A3;
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

}  // namespace

std::vector<std::string> splitEnvironmentBlock(std::u16string_view block) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find(u'\0', start);
    if (end == std::u16string_view::npos) end = block.size();
    if (end == start) break;
    entries.push_back(wtf8FromUtf16(block.substr(start, end - start)));
    start = end + 1;
  }
  return entries;
}

std::string_view environmentName(std::string_view entry) {
  const std::size_t equals = entry.find('=', 1);
  return entry.substr(0, equals);
}

std::string foldedEnvironmentName(std::string_view entry) {
  const std::string_view name = environmentName(entry);
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t position = 0; position < name.size();) {
    const std::size_t start = position;
    const char32_t c = decodeWtf8(name, position);
    if (c == replacementCharacter) {
      folded.append(name, start, position - start);  // keep ill-formed bytes apart
    } else {
      appendWtf8(folded, upperCase(c));
    }
  }
  return folded;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& entries) {
  // Walk from the end so that the first occurrence seen is the last one
  // written; then restore the original order.
  std::vector<std::string> kept;
  kept.reserve(entries.size() + 1);
  std::unordered_set<std::string> seen;
  seen.reserve(entries.size());
  bool hasSystemRoot = false;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    std::string name = foldedEnvironmentName(*entry);
    if (name == "SYSTEMROOT") hasSystemRoot = true;
    if (seen.insert(std::move(name)).second) kept.push_back(*entry);
  }
  std::reverse(kept.begin(), kept.end());
  if (!hasSystemRoot) kept.emplace_back("SYSTEMROOT=");
  return kept;
}

std::u16string environmentBlock(const std::vector<std::string>& entries) {
  // Room for the whole block at once (a WTF-8 entry never has fewer bytes
  // than its UTF-16 form has units), so that a block of thousands of
  // entries is written once instead of copied at every step of its growth.
  const std::size_t room =
      std::accumulate(entries.begin(), entries.end(), std::size_t{2},
                      [](std::size_t sum, const std::string& entry) { return sum + entry.size() + 1; });
  std::u16string block;
  block.reserve(room);
  for (const std::string& entry : entries) {
    block += utf16FromWtf8(entry);
    block += u'\0';
  }
  // An empty block still needs its two zero units.
  if (entries.empty()) block += u'\0';
  block += u'\0';
  return block;
}

}  // namespace launcher
