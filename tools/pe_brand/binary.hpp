// Little-endian fields, range checks and the error every reader throws.
//
// Rules:
//  - every offset and size is checked in 64-bit arithmetic before a byte is
//    read, so that no sum of 32-bit fields can wrap around;
//  - a refusal names the structure, its offset and what is wrong with it;
//  - the core throws FormatError internally; the entry points (brand.hpp)
//    turn it into a result value, so that no caller sees an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pe_brand {

using ByteVector = std::vector<std::uint8_t>;

// What is wrong with an input, as one line of text.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const std::string& what) : std::runtime_error(what) {}
};

[[noreturn]] inline void refuse(const std::string& what) { throw FormatError(what); }

// "0x1a2b": offsets, sizes and field values in messages.
std::string hex(std::uint64_t value);

// Refuses unless [offset, offset + length) lies inside [0, size); `structure`
// and `container` name the thing read and what it is read from ("the file",
// "section .rsrc").
void requireInside(std::uint64_t size, std::uint64_t offset, std::uint64_t length, const std::string& structure,
                   const std::string& container);

inline std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Unchecked reads and writes: the caller has checked the range.
inline std::uint16_t readU16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
inline std::uint32_t readU32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
inline void writeU16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void writeU32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Appends to a growing byte vector.
inline void appendU16(ByteVector& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void appendU32(ByteVector& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void padTo(ByteVector& out, std::size_t alignment) { out.resize(alignUp(out.size(), alignment), 0); }

}  // namespace pe_brand
