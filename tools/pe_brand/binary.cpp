/*
 * Reads little-endian fields out of bounded byte ranges and writes them into vectors that already
 * have their size. A read first passes require, which returns or throws, and only then subtracts
 * begin_ from the coordinate to reach the byte. Views cut from a view keep the parent's
 * coordinates, so an offset means the same in both and in messages. The writers have their own
 * gate, requireWritable.
 */
#include "binary.hpp"

#include <algorithm>
#include <utility>

namespace pe_brand {

std::string hex(std::uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The body runs once even for zero, which gives "0x0". Digits come out lowest first and so go in
  // at the front: 0x1a2 grows as "2", "a2", "1a2".
  do {
    out.insert(out.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + out;
}

ByteView::ByteView(const std::uint8_t* data, std::uint64_t begin, std::uint64_t size, std::string kind, std::string of,
                   std::string container)
    : data_(data),
      begin_(begin),
      size_(size),
      kind_(std::move(kind)),
      of_(std::move(of)),
      container_(std::move(container)) {}

ByteView ByteView::of(const ByteVector& bytes, std::string kind, std::string of, std::string container) {
  return ByteView(bytes.data(), 0, bytes.size(), std::move(kind), std::move(of), std::move(container));
}

bool ByteView::contains(std::uint64_t at, std::uint64_t length) const {
  // Each subtraction follows the comparison that keeps it from wrapping, and at + length is not
  // formed. With begin 0x100 and size 0x20, a read at 0x118 has 8 bytes left: length 8 fits, 9
  // does not. An empty range at the very end is accepted.
  return at >= begin_ && at - begin_ <= size_ && length <= size_ - (at - begin_);
}

std::string ByteView::where(std::uint64_t at) const { return kind_ + " " + hex(at) + of_; }

void ByteView::require(std::uint64_t at, std::uint64_t length, const std::string& structure) const {
  if (contains(at, length)) return;
  if (at < begin_) {
    refuse(structure + " at " + where(at) + " lies before the start of " + container_ + " (" + hex(begin_) + ")");
  }
  refuse(structure + " at " + where(at) + ": " + hex(length) + " bytes run past the end of " + container_ + " (" +
         hex(end()) + ")");
}

std::uint8_t ByteView::u8(std::uint64_t at, const std::string& structure) const {
  require(at, 1, structure);
  return data_[at - begin_];
}

std::uint16_t ByteView::u16(std::uint64_t at, const std::string& structure) const {
  require(at, 2, structure);
  const std::uint8_t* p = data_ + (at - begin_);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ByteView::u32(std::uint64_t at, const std::string& structure) const {
  require(at, 4, structure);
  const std::uint8_t* p = data_ + (at - begin_);
  // The bytes are widened before the shift, because a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t ByteView::u64(std::uint64_t at, const std::string& structure) const {
  // Checking the eight bytes at once makes a field cut off after its low half refused as 8 bytes,
  // not as a missing upper 4.
  require(at, 8, structure);
  return static_cast<std::uint64_t>(u32(at, structure)) | (static_cast<std::uint64_t>(u32(at + 4, structure)) << 32);
}

ByteView ByteView::view(std::uint64_t at, std::uint64_t length, const std::string& structure,
                        const std::string& container) const {
  require(at, length, structure);
  // The pointer and the new begin_ move by the same amount, so a coordinate reaches the same byte
  // through either view.
  return ByteView(data_ + (at - begin_), at, length, kind_, of_, container.empty() ? container_ : container);
}

ByteVector ByteView::copy(std::uint64_t at, std::uint64_t length, const std::string& structure) const {
  require(at, length, structure);
  const std::uint8_t* p = data_ + (at - begin_);
  return ByteVector(p, p + length);
}

bool ByteView::allZero(std::uint64_t at, std::uint64_t length, const std::string& structure) const {
  require(at, length, structure);
  const std::uint8_t* p = data_ + (at - begin_);
  return std::all_of(p, p + length, [](std::uint8_t b) { return b == 0; });
}

namespace {
void requireWritable(const ByteVector& out, std::uint64_t at, std::uint64_t length) {
  // The position is tested first so that the space left, size minus position, cannot wrap.
  if (at > out.size() || length > out.size() - at) {
    refuse("internal error: a write of " + hex(length) + " bytes at " + hex(at) + " lies outside the " +
           hex(out.size()) + " bytes written");
  }
}
}  // namespace

void writeU16(ByteVector& out, std::uint64_t at, std::uint16_t value) {
  requireWritable(out, at, 2);
  // Lowest byte first: 0x1234 is stored as 34 12.
  for (int i = 0; i < 2; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void writeU32(ByteVector& out, std::uint64_t at, std::uint32_t value) {
  requireWritable(out, at, 4);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void writeU64(ByteVector& out, std::uint64_t at, std::uint64_t value) {
  requireWritable(out, at, 8);
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void writeBytes(ByteVector& out, std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
  requireWritable(out, at, length);
  std::copy(bytes, bytes + length, out.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace pe_brand
