// Little-endian fields, checked views of bytes and the error every reader
// throws.
//
// Rules:
//  - every read goes through a ByteView, which knows what its coordinates
//    are (file offsets, RVAs, offsets within one resource entry) and checks
//    the range of every read in 64-bit arithmetic before a byte is touched,
//    so that no sum of 32-bit fields can wrap around and no read can be
//    unchecked;
//  - a refusal names the structure, the kind of coordinate, the offset and
//    what is wrong, e.g. "version block at resource offset 0x120 of
//    RT_VERSION 1/0409: 0x400 bytes run past the end of the entry (0x3a0)";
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

inline std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The bytes [begin, end) of something, addressed in its own coordinates.
// It does not own the bytes: the vector it was made from outlives it.
class ByteView {
 public:
  // `kind` names the coordinates ("file offset", "RVA", "resource
  // offset"), `of` what they are relative to (" of RT_VERSION 1/0409", or
  // empty) and `container` the whole the view covers ("the file", "the
  // entry", "the data of section .rsrc").
  ByteView(const std::uint8_t* data, std::uint64_t begin, std::uint64_t size, std::string kind, std::string of,
           std::string container);
  // A whole vector, its first byte at coordinate 0.
  static ByteView of(const ByteVector& bytes, std::string kind, std::string of, std::string container);

  std::uint64_t begin() const { return begin_; }
  std::uint64_t end() const { return begin_ + size_; }
  bool contains(std::uint64_t at, std::uint64_t length) const;
  // "resource offset 0x120 of RT_VERSION 1/0409"
  std::string where(std::uint64_t at) const;

  // Refuses unless [at, at + length) lies inside the view; `structure`
  // names what is read there.
  void require(std::uint64_t at, std::uint64_t length, const std::string& structure) const;
  std::uint8_t u8(std::uint64_t at, const std::string& structure) const;
  std::uint16_t u16(std::uint64_t at, const std::string& structure) const;
  std::uint32_t u32(std::uint64_t at, const std::string& structure) const;
  std::uint64_t u64(std::uint64_t at, const std::string& structure) const;
  // A part of the view, in the same coordinates; `container` names it in
  // later refusals (the same name as this view's when empty).
  ByteView view(std::uint64_t at, std::uint64_t length, const std::string& structure,
                const std::string& container = {}) const;
  ByteVector copy(std::uint64_t at, std::uint64_t length, const std::string& structure) const;
  bool allZero(std::uint64_t at, std::uint64_t length, const std::string& structure) const;

 private:
  const std::uint8_t* data_;
  std::uint64_t begin_;
  std::uint64_t size_;
  std::string kind_;
  std::string of_;
  std::string container_;
};

// Writes into a vector the writer has sized; a write outside it is a fault
// of the writer, refused all the same.
void writeU16(ByteVector& out, std::uint64_t at, std::uint16_t value);
void writeU32(ByteVector& out, std::uint64_t at, std::uint32_t value);
void writeU64(ByteVector& out, std::uint64_t at, std::uint64_t value);
void writeBytes(ByteVector& out, std::uint64_t at, const std::uint8_t* bytes, std::size_t length);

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
