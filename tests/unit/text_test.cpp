/*
 * Holds the two conversions between UTF-16 and WTF-8 to fixed rows and to each other. One test
 * pins exact bytes in both directions, one sends units and surrogate pairs through the encoder and
 * back, and one pins what the decoder returns for malformed bytes.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

struct Pair {
  std::u16string utf16;
  std::string wtf8;
};

// Both directions of each row, unpaired surrogates included.
TEST(Wtf8, TableConvertsBothWays) {
  const std::vector<Pair> rows = {
      {u"", ""},
      {u"plain ASCII", "plain ASCII"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u20ac", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{0xD800}, "\xED\xA0\x80"},
      {std::u16string{0xDFFF}, "\xED\xBF\xBF"},
      {std::u16string{u'a', 0xD83D}, "a\xED\xA0\xBD"},
      {std::u16string{0xDE00, u'b'},
       "\xED\xB8\x80"
       "b"},
      {std::u16string{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},  // reversed pair stays two units
      {std::u16string{0xD800, 0xD800, 0xDC00}, "\xED\xA0\x80\xF0\x90\x80\x80"},
      {std::u16string{0, u'x'}, std::string("\0x", 2)},
  };
  for (const Pair& row : rows) {
    EXPECT_EQ(wtf8FromUtf16(row.utf16), row.wtf8);
    EXPECT_EQ(utf16FromWtf8(row.wtf8), row.utf16);
  }
}

TEST(Wtf8, EveryUnitAndEveryPairRoundTrips) {
  // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop.
  for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
    // The unit stands first and last, so a high surrogate is tried both before another character
    // and at the end of the text.
    const std::u16string one{static_cast<char16_t>(unit), u'|', static_cast<char16_t>(unit)};
    ASSERT_EQ(utf16FromWtf8(wtf8FromUtf16(one)), one) << std::hex << unit;
  }
  for (char32_t high = 0xD800; high < 0xDC00; ++high) {
    for (char32_t low = 0xDC00; low < 0xE000; ++low) {
      const std::u16string pair{static_cast<char16_t>(high), static_cast<char16_t>(low)};
      const std::string text = wtf8FromUtf16(pair);
      // A round trip alone would also accept two three-byte surrogates, six bytes in all; a proper
      // pair has to merge into one four-byte sequence.
      ASSERT_EQ(text.size(), 4u);
      ASSERT_EQ(utf16FromWtf8(text), pair);
    }
  }
}

TEST(Wtf8, IllFormedBytesBecomeReplacementCharacters) {
  const std::u16string r{0xFFFD};
  // The number of r shows how many replacements a fault costs. In the last row the bad lead byte
  // costs one and the "(" after it survives.
  const std::vector<std::pair<std::string, std::u16string>> rows = {
      {"\xFF", r},
      {"\xC3", r},                          // truncated
      {"a\xE2\x82", u"a" + r + r},          // truncated, each byte replaced
      {"\xC0\xAF", r + r},                  // overlong
      {"\xE0\x80\xAF", r + r + r},          // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\x80x", r + u"x"},                  // stray continuation
      {"\xC3(", r + u"("},
  };
  for (const auto& [bytes, units] : rows) EXPECT_EQ(utf16FromWtf8(bytes), units);
}

}  // namespace
}  // namespace launcher
