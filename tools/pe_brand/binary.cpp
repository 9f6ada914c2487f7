#include "binary.hpp"

namespace pe_brand {

std::string hex(std::uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + out;
}

void requireInside(std::uint64_t size, std::uint64_t offset, std::uint64_t length, const std::string& structure,
                   const std::string& container) {
  if (offset > size || length > size - offset) {
    refuse(structure + " at offset " + hex(offset) + " extends past the end of " + container + " (" + hex(length) +
           " bytes; " + container + " has " + hex(size) + ")");
  }
}

}  // namespace pe_brand
