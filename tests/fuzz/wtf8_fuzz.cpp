// The conversion between WTF-8 and UTF-16.
//
//  - The input's bytes as UTF-16 units (pairs, little-endian): any UTF-16,
//    unpaired surrogates included, converts to WTF-8 and back exactly, and
//    the WTF-8 is well formed: a surrogate pair is always one four-byte
//    sequence, never two three-byte ones.
//  - The input as WTF-8: the launcher's decoder agrees with a reference
//    decoder written from the standard's table of well-formed sequences
//    (every byte that starts no such sequence becomes U+FFFD).
//  - The input as UTF-8, where the C library's iconv calls it valid: the
//    launcher decodes it as iconv does and encodes it back byte for byte.
#include <iconv.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "text.hpp"

namespace {

struct ByteRange {
  unsigned char first;
  unsigned char last;
};

constexpr ByteRange continuation{0x80, 0xBF};

// The bytes that may follow a lead byte, one range per position; the
// standard's table, with ED widened to A0..BF for the surrogates that carry
// unpaired UTF-16 units.
std::vector<ByteRange> followersOf(unsigned char lead, bool surrogatesAllowed) {
  if (lead >= 0xC2 && lead <= 0xDF) return {continuation};
  if (lead == 0xE0) return {{0xA0, 0xBF}, continuation};
  if (lead == 0xED) return {{0x80, static_cast<unsigned char>(surrogatesAllowed ? 0xBF : 0x9F)}, continuation};
  if (lead >= 0xE1 && lead <= 0xEF) return {continuation, continuation};
  if (lead == 0xF0) return {{0x90, 0xBF}, continuation, continuation};
  if (lead >= 0xF1 && lead <= 0xF3) return {continuation, continuation, continuation};
  if (lead == 0xF4) return {{0x80, 0x8F}, continuation, continuation};
  return {};
}

// Code points (and lone surrogates); `wellFormed` is cleared at the first
// byte that starts no well-formed sequence.
std::vector<char32_t> referenceDecode(std::string_view text, bool surrogatesAllowed, bool& wellFormed) {
  std::vector<char32_t> codePoints;
  wellFormed = true;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto lead = static_cast<unsigned char>(text[position]);
    if (lead < 0x80) {
      codePoints.push_back(lead);
      ++position;
      continue;
    }
    const std::vector<ByteRange> followers = followersOf(lead, surrogatesAllowed);
    bool matches = !followers.empty() && position + followers.size() < text.size();
    for (std::size_t i = 0; matches && i < followers.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[position + 1 + i]);
      matches = byte >= followers[i].first && byte <= followers[i].last;
    }
    if (!matches) {
      codePoints.push_back(0xFFFD);
      wellFormed = false;
      ++position;
      continue;
    }
    const unsigned char leadBits[] = {0, 0x1F, 0x0F, 0x07};
    char32_t value = lead & leadBits[followers.size()];
    for (std::size_t i = 1; i <= followers.size(); ++i) {
      value = (value << 6) | (static_cast<unsigned char>(text[position + i]) & 0x3F);
    }
    codePoints.push_back(value);
    position += 1 + followers.size();
  }
  return codePoints;
}

std::u16string toUtf16(const std::vector<char32_t>& codePoints) {
  std::u16string units;
  for (const char32_t c : codePoints) {
    if (c < 0x10000) {
      units += static_cast<char16_t>(c);
    } else {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return units;
}

bool isHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Strict UTF-8 to UTF-16 by the C library, or false when it finds the input
// ill-formed.
bool iconvDecode(std::string_view text, std::u16string& units) {
  static const iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
  FUZZ_CHECK(converter != reinterpret_cast<iconv_t>(-1));
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::string in(text);
  std::u16string out(text.size() + 1, u'\0');
  char* inPointer = in.data();
  std::size_t inLeft = in.size();
  auto* outPointer = reinterpret_cast<char*>(out.data());
  std::size_t outLeft = out.size() * sizeof(char16_t);
  if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<std::size_t>(-1)) return false;
  out.resize(out.size() - outLeft / sizeof(char16_t));
  units = out;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher;
  const std::string_view input = fuzz::bytes(data, size);

  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const std::string wtf8 = wtf8FromUtf16(units);
  FUZZ_CHECK(utf16FromWtf8(wtf8) == units);
  bool wellFormed = false;
  const std::vector<char32_t> codePoints = referenceDecode(wtf8, true, wellFormed);
  FUZZ_CHECK(wellFormed);
  for (std::size_t i = 0; i + 1 < codePoints.size(); ++i)
    FUZZ_CHECK(!(isHigh(codePoints[i]) && isLow(codePoints[i + 1])));

  const std::u16string decoded = utf16FromWtf8(input);
  FUZZ_CHECK(decoded == toUtf16(referenceDecode(input, true, wellFormed)));

  bool validUtf8 = false;
  referenceDecode(input, false, validUtf8);
  std::u16string standard;
  const bool iconvValid = iconvDecode(input, standard);
  FUZZ_CHECK(iconvValid == validUtf8);
  if (iconvValid) {
    FUZZ_CHECK(decoded == standard);
    FUZZ_CHECK(wtf8FromUtf16(decoded) == input);
  }
  return 0;
}
