// Text conversion between the launcher's internal UTF-8 and the system's
// UTF-16.
//
// The system hands out UTF-16 that need not be well formed: a file name or
// an argument may hold an unpaired surrogate. To pass such text through
// unchanged, the internal form is WTF-8: UTF-8 in which an unpaired
// surrogate is written as its own three-byte sequence (ED A0..BF xx). A
// surrogate pair is always written as one four-byte sequence, so the
// conversion is lossless both ways for every UTF-16 string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace launcher {

// The character used for a byte sequence that is not WTF-8.
inline constexpr char32_t replacementCharacter = 0xFFFD;

// Converts any UTF-16 string, unpaired surrogates included, to WTF-8.
std::string wtf8FromUtf16(std::u16string_view units);

// Converts WTF-8 back to UTF-16. Well-formed WTF-8 (everything
// wtf8FromUtf16 produces, and all valid UTF-8) converts exactly; each byte
// of an ill-formed sequence becomes U+FFFD. A three-byte high surrogate
// directly followed by a three-byte low surrogate (never produced here)
// stays as the two units it spells.
std::u16string utf16FromWtf8(std::string_view text);

// Decodes the code point (or lone surrogate) that starts at `position` and
// moves `position` past it. An ill-formed byte decodes as U+FFFD and
// advances by one.
char32_t decodeWtf8(std::string_view text, std::size_t& position);

// Appends the WTF-8 form of one code point or lone surrogate.
void appendWtf8(std::string& out, char32_t codePoint);

}  // namespace launcher
