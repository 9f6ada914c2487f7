/*
 * Converts text between UTF-16 and WTF-8, one code point at a time. Outward, surrogate pairs are
 * joined before the encoder writes them; on the way back, the decoder validates each sequence and
 * its caller splits values above U+FFFF into two units. No state is kept between calls: the caller
 * owns the decoding position, which moves at least one byte per call, so the loop ends.
 */
#include "text.hpp"

namespace launcher {
namespace {

constexpr char32_t highSurrogateFirst = 0xD800;
constexpr char32_t lowSurrogateFirst = 0xDC00;
constexpr char32_t lowSurrogateLast = 0xDFFF;
constexpr char32_t supplementaryFirst = 0x10000;
constexpr char32_t codePointLast = 0x10FFFF;

bool isHighSurrogate(char32_t unit) { return unit >= highSurrogateFirst && unit < lowSurrogateFirst; }
bool isLowSurrogate(char32_t unit) { return unit >= lowSurrogateFirst && unit <= lowSurrogateLast; }
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Surrogates take the three-byte branch like their neighbours: 0xD800 becomes ED A0 80. The range
// is not checked, so callers must stay within U+10FFFF.
void appendWtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < supplementaryFirst) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string wtf8FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
      char32_t low = units[++i];
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = supplementaryFirst + ((unit - highSurrogateFirst) << 10) + (low - lowSurrogateFirst);
    }
    appendWtf8(out, unit);
  }
  return out;
}

// `position` must be below `text.size()`, as the lead byte is read unchecked.
char32_t decodeWtf8(std::string_view text, std::size_t& position) {
  const auto byte = [&](std::size_t offset) { return static_cast<unsigned char>(text[position + offset]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = supplementaryFirst;
  } else {
    ++position;
    return replacementCharacter;
  }
  // Must precede the loop, which reads the following bytes without a bounds check.
  if (position + length > text.size()) {
    ++position;
    return replacementCharacter;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(byte(i))) {
      // Skipping only the lead lets the byte that broke the sequence be decoded afresh: E2 41 42
      // gives U+FFFD, "A", "B".
      ++position;
      return replacementCharacter;
    }
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms and values past U+10FFFF are not WTF-8. Surrogates are:
  // they are how an unpaired UTF-16 unit travels.
  if (value < minimum || value > codePointLast) {
    ++position;
    return replacementCharacter;
  }
  position += length;
  return value;
}

std::u16string utf16FromWtf8(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const char32_t codePoint = decodeWtf8(text, position);
    if (codePoint < supplementaryFirst) {
      out += static_cast<char16_t>(codePoint);
    } else {
      const char32_t offset = codePoint - supplementaryFirst;
      out += static_cast<char16_t>(highSurrogateFirst + (offset >> 10));
      out += static_cast<char16_t>(lowSurrogateFirst + (offset & 0x3FF));
    }
  }
  return out;
}

}  // namespace launcher
