// Binary data written as text in the feed: base64 (the standard alphabet,
// with padding, RFC 4648 section 4) and hexadecimal in lower case. Both
// decoders are strict: there is exactly one text for each byte string, so
// a signed feed cannot be respelt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

using ByteString = std::vector<std::uint8_t>;

// The bytes `text` encodes, or nothing: length a multiple of 4, only the
// alphabet's characters, "=" only as the last one or two, and the unused
// bits of the last character zero.
std::optional<ByteString> decodeBase64(std::string_view text);
std::string encodeBase64(const ByteString& bytes);

// The bytes `text` encodes, or nothing: an even number of the characters
// 0-9 and a-f.
std::optional<ByteString> decodeHex(std::string_view text);
std::string encodeHex(const ByteString& bytes);

}  // namespace updater
