// The child's environment block.
//
// The first byte picks how the rest is read:
//  - even: as a UTF-16 environment block, which is what the system hands
//    over; splitting it and building a block again gives the same entries;
//  - odd: as pairs of bytes that each pick an entry from a few names in
//    several letter cases (so that duplicates are common) with a value that
//    tells the occurrences apart.
// Either way the child's environment holds every name once, by its last
// occurrence, in the order of the last occurrences, and ends in
// "SYSTEMROOT=" exactly when no entry is named SYSTEMROOT.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "environment.hpp"
#include "fuzz_check.hpp"

namespace {

// Names that fold together, names that must not, per-drive names, a lone
// surrogate and an ill-formed byte.
const std::vector<std::string> names = {
    "Path",
    "PATH",
    "path",
    "=C:",
    "=c:",
    "=D:",
    "SystemRoot",
    "SYSTEMROOT",
    "systemroot",
    "SystemRootX",
    "TEMP",
    "temp",
    "\xC3\xA4"
    "b",
    "\xC3\x84"
    "B",
    "\xCF\x83",
    "\xCE\xA3",
    "\xCF\x82",
    "\xD0\xB4",
    "\xD0\x94",
    "\xC3\xBF",
    "\xC5\xB8",
    "\xED\xA0\x80",
    "x\xFF",
    "",
    "=",
};

std::vector<std::string> pickedEntries(std::string_view input) {
  std::vector<std::string> entries;
  for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
    const auto pick = static_cast<unsigned char>(input[i]);
    const auto value = static_cast<unsigned char>(input[i + 1]);
    std::string entry = names[pick % names.size()];
    // A high bit in the value leaves the entry without "=": all name.
    if (value < 0x80) entry += "=" + std::to_string(value) + "." + std::to_string(i);
    if (!entry.empty()) entries.push_back(entry);
  }
  return entries;
}

std::vector<std::string> blockEntries(std::string_view input) {
  std::u16string block;
  for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
    block +=
        static_cast<char16_t>(static_cast<unsigned char>(input[i]) | (static_cast<unsigned char>(input[i + 1]) << 8));
  }
  const std::vector<std::string> entries = launcher::splitEnvironmentBlock(block);
  const std::u16string rebuilt = launcher::environmentBlock(entries);
  FUZZ_CHECK(rebuilt.size() >= 2 && rebuilt[rebuilt.size() - 1] == u'\0' && rebuilt[rebuilt.size() - 2] == u'\0');
  FUZZ_CHECK(launcher::splitEnvironmentBlock(rebuilt) == entries);
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher;
  if (size == 0) return 0;
  const std::string_view rest = fuzz::bytes(data + 1, size - 1);
  const std::vector<std::string> entries = data[0] % 2 == 0 ? blockEntries(rest) : pickedEntries(rest);

  // Where each folded name occurs last.
  std::map<std::string, std::size_t> lastOccurrence;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string folded = foldedEnvironmentName(entries[i]);
    FUZZ_CHECK(foldedEnvironmentName(folded) == folded);
    lastOccurrence[folded] = i;
  }
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (lastOccurrence[foldedEnvironmentName(entries[i])] == i) expected.push_back(entries[i]);
  }
  if (lastOccurrence.count("SYSTEMROOT") == 0) expected.emplace_back("SYSTEMROOT=");

  const std::vector<std::string> child = childEnvironment(entries);
  FUZZ_CHECK(child == expected);
  std::set<std::string> childNames;
  for (const std::string& entry : child) FUZZ_CHECK(childNames.insert(foldedEnvironmentName(entry)).second);
  return 0;
}
