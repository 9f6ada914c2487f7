#include "bytes_text.hpp"

namespace updater {

namespace {

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view hexDigits = "0123456789abcdef";

int base64Value(char c) {
  const std::size_t at = base64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int hexValue(char c) {
  const std::size_t at = hexDigits.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::optional<ByteString> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  ByteString bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool lastGroup = group + 4 == text.size();
    const std::size_t digits = lastGroup ? 4 - padding : 4;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int value = 0;
      if (i < digits) {
        value = base64Value(text[group + i]);
        if (value < 0) return std::nullopt;
      }
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
    }
    // The bits no byte uses must be zero, so that each byte string has one
    // spelling only.
    if (digits == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    if (digits == 3 && (bits & 0xFF) != 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (digits >= 3) bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (digits == 4) bytes.push_back(static_cast<std::uint8_t>(bits));
  }
  return bytes;
}

std::string encodeBase64(const ByteString& bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t count = bytes.size() - at < 3 ? bytes.size() - at : 3;
    std::uint32_t bits = std::uint32_t{bytes[at]} << 16;
    if (count > 1) bits |= std::uint32_t{bytes[at + 1]} << 8;
    if (count > 2) bits |= bytes[at + 2];
    for (std::size_t i = 0; i < 4; ++i) text += i <= count ? base64Alphabet[(bits >> (18 - 6 * i)) & 63] : '=';
  }
  return text;
}

std::optional<ByteString> decodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  ByteString bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t at = 0; at < text.size(); at += 2) {
    const int high = hexValue(text[at]);
    const int low = hexValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string encodeHex(const ByteString& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += hexDigits[byte >> 4];
    text += hexDigits[byte & 15];
  }
  return text;
}

}  // namespace updater
