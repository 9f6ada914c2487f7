#include "inflate.hpp"

#include <array>
#include <vector>

namespace updater {

namespace {

constexpr int longestCode = 15;
constexpr std::size_t literalCodes = 288;  // 286 usable, 2 more in the fixed code
constexpr std::size_t distanceCodes = 32;  // 30 usable, 2 more in the fixed code
constexpr std::size_t windowSize = 32768;

// Length symbols 257..285: the base length and the extra bits.
constexpr std::array<std::uint16_t, 29> lengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0..29.
constexpr std::array<std::uint16_t, 30> distanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code-length code's lengths.
constexpr std::array<std::uint8_t, 19> codeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code (RFC 1951 3.2.2): how many codes have each
// length, and the symbols in code order.
struct Huffman {
  std::array<std::uint16_t, longestCode + 1> count{};
  std::array<std::uint16_t, literalCodes> symbol{};
};

enum class Completeness { complete, incomplete, oversubscribed };

// Builds the code of the lengths given; a length of 0 means the symbol is
// not used.
Completeness buildHuffman(Huffman& code, const std::uint8_t* lengths, std::size_t symbols) {
  code.count.fill(0);
  for (std::size_t s = 0; s < symbols; ++s) ++code.count[lengths[s]];
  std::array<std::uint16_t, longestCode + 1> offset{};
  int left = 1;  // codes of the current length still free
  for (int length = 1; length <= longestCode; ++length) {
    left = left * 2 - code.count[length];
    if (left < 0) return Completeness::oversubscribed;
  }
  for (int length = 1; length < longestCode; ++length) offset[length + 1] = offset[length] + code.count[length];
  for (std::size_t s = 0; s < symbols; ++s) {
    if (lengths[s] != 0) code.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
  return left == 0 ? Completeness::complete : Completeness::incomplete;
}

// zlib's rule: a code may be incomplete only when it has a single code of
// length 1 (or none at all, for distances that a block never uses).
bool acceptable(Completeness completeness, const Huffman& code) {
  if (completeness == Completeness::complete) return true;
  if (completeness == Completeness::oversubscribed) return false;
  int used = 0;
  for (int length = 1; length <= longestCode; ++length) used += code.count[length];
  return used == 0 || (used == 1 && code.count[1] == 1);
}

class Decoder {
 public:
  Decoder(std::string_view input, std::uint64_t outputLimit, ByteSink& sink)
      : input_(input), outputLimit_(outputLimit), sink_(sink), window_(windowSize * 8) {}

  Result<std::uint64_t> run() {
    bool last = false;
    while (!last) {
      last = bits(1) == 1;
      const std::uint32_t type = bits(2);
      if (overrun_) return refuse("the compressed data end early");
      Result<void> block = type == 0   ? stored()
                           : type == 1 ? fixed()
                           : type == 2 ? dynamic()
                                       : Result<void>(refuse("the compressed data hold a block of unknown type"));
      if (!block) return refuse(block.reason());
    }
    if (position_ != input_.size()) return refuse("the compressed data go on after their end");
    if (!flush()) return refuse("the unpacked data could not be written");
    return total_;
  }

 private:
  // The next `count` bits (at most 16), least significant first; 0 and
  // overrun_ once the input is exhausted.
  std::uint32_t bits(int count) {
    while (bitCount_ < count) {
      if (position_ == input_.size()) {
        overrun_ = true;
        return 0;
      }
      bitBuffer_ |= std::uint32_t{static_cast<std::uint8_t>(input_[position_++])} << bitCount_;
      bitCount_ += 8;
    }
    const std::uint32_t value = bitBuffer_ & ((std::uint32_t{1} << count) - 1);
    bitBuffer_ >>= count;
    bitCount_ -= count;
    return value;
  }

  // The next symbol of `code`, or -1 for a code the tables do not define or
  // an exhausted input. Codes are read most significant bit first.
  int decode(const Huffman& code) {
    int value = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= longestCode; ++length) {
      value |= static_cast<int>(bits(1));
      if (overrun_) return -1;
      const int count = code.count[length];
      if (value - count < first) return code.symbol[index + (value - first)];
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    return -1;
  }

  bool put(std::uint8_t byte) {
    if (total_ == outputLimit_) {
      tooLarge_ = true;
      return false;
    }
    if (filled_ == window_.size()) {
      if (!flush()) return false;
      // Keep the last window of output for the distances that reach back.
      for (std::size_t i = 0; i < windowSize; ++i) window_[i] = window_[filled_ - windowSize + i];
      filled_ = windowSize;
      written_ = windowSize;
    }
    window_[filled_++] = byte;
    ++total_;
    return true;
  }

  bool flush() {
    if (written_ < filled_ && !sink_.write(window_.data() + written_, filled_ - written_)) {
      sinkFailed_ = true;
      return false;
    }
    written_ = filled_;
    return true;
  }

  Result<void> putFailure() const {
    if (tooLarge_) return refuse("the unpacked data are larger than announced");
    return refuse("the unpacked data could not be written");
  }

  Result<void> stored() {
    bitBuffer_ = 0;  // the rest of the current byte is padding
    bitCount_ = 0;
    if (input_.size() - position_ < 4) return refuse("the compressed data end early");
    const auto byteAt = [this](std::size_t at) { return std::uint32_t{static_cast<std::uint8_t>(input_[at])}; };
    const std::uint32_t length = byteAt(position_) | byteAt(position_ + 1) << 8;
    const std::uint32_t complement = byteAt(position_ + 2) | byteAt(position_ + 3) << 8;
    position_ += 4;
    if (length != (~complement & 0xFFFF)) return refuse("a stored block's length does not match its complement");
    if (input_.size() - position_ < length) return refuse("the compressed data end early");
    for (std::uint32_t i = 0; i < length; ++i) {
      if (!put(static_cast<std::uint8_t>(input_[position_ + i]))) return putFailure();
    }
    position_ += length;
    return {};
  }

  Result<void> fixed() {
    if (!fixedBuilt_) {
      std::array<std::uint8_t, literalCodes> lengths{};
      for (std::size_t s = 0; s < literalCodes; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      buildHuffman(fixedLiterals_, lengths.data(), literalCodes);
      lengths.fill(5);
      buildHuffman(fixedDistances_, lengths.data(), distanceCodes);
      fixedBuilt_ = true;
    }
    return codes(fixedLiterals_, fixedDistances_);
  }

  Result<void> dynamic() {
    const std::uint32_t literalCount = bits(5) + 257;
    const std::uint32_t distanceCount = bits(5) + 1;
    const std::uint32_t codeLengthCount = bits(4) + 4;
    if (overrun_) return refuse("the compressed data end early");
    if (literalCount > 286 || distanceCount > 30) return refuse("a block declares too many codes");
    std::array<std::uint8_t, 19> codeLengthLengths{};
    for (std::uint32_t i = 0; i < codeLengthCount; ++i) codeLengthLengths[codeLengthOrder[i]] = bits(3) & 7;
    if (overrun_) return refuse("the compressed data end early");
    Huffman codeLengthCode;
    if (buildHuffman(codeLengthCode, codeLengthLengths.data(), codeLengthLengths.size()) != Completeness::complete) {
      return refuse("a block's code-length code is not complete");
    }
    std::array<std::uint8_t, 286 + 30> lengths{};
    for (std::uint32_t at = 0; at < literalCount + distanceCount;) {
      const int symbol = decode(codeLengthCode);
      if (symbol < 0) return overrun_ ? refuse("the compressed data end early") : refuse("a code length is invalid");
      if (symbol < 16) {
        lengths[at++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t repeated = 0;
      std::uint32_t times = 0;
      if (symbol == 16) {
        if (at == 0) return refuse("a block repeats a code length before the first");
        repeated = lengths[at - 1];
        times = 3 + bits(2);
      } else if (symbol == 17) {
        times = 3 + bits(3);
      } else {
        times = 11 + bits(7);
      }
      if (overrun_) return refuse("the compressed data end early");
      if (at + times > literalCount + distanceCount) return refuse("a block's code lengths run past their count");
      while (times-- > 0) lengths[at++] = repeated;
    }
    if (lengths[256] == 0) return refuse("a block has no end-of-block code");
    Huffman literals;
    Huffman distances;
    if (!acceptable(buildHuffman(literals, lengths.data(), literalCount), literals)) {
      return refuse("a block's literal/length code is invalid");
    }
    if (!acceptable(buildHuffman(distances, lengths.data() + literalCount, distanceCount), distances)) {
      return refuse("a block's distance code is invalid");
    }
    return codes(literals, distances);
  }

  Result<void> codes(const Huffman& literals, const Huffman& distances) {
    for (;;) {
      const int symbol = decode(literals);
      if (symbol < 0) return overrun_ ? refuse("the compressed data end early") : refuse("a code is invalid");
      if (symbol < 256) {
        if (!put(static_cast<std::uint8_t>(symbol))) return putFailure();
        continue;
      }
      if (symbol == 256) return {};
      const int lengthSymbol = symbol - 257;
      if (lengthSymbol >= static_cast<int>(lengthBase.size())) return refuse("a length code is invalid");
      const std::uint32_t length = lengthBase[lengthSymbol] + bits(lengthExtra[lengthSymbol]);
      const int distanceSymbol = decode(distances);
      if (distanceSymbol < 0) {
        return overrun_ ? refuse("the compressed data end early") : refuse("a distance code is invalid");
      }
      if (distanceSymbol >= static_cast<int>(distanceBase.size())) return refuse("a distance code is invalid");
      const std::uint32_t distance = distanceBase[distanceSymbol] + bits(distanceExtra[distanceSymbol]);
      if (overrun_) return refuse("the compressed data end early");
      if (distance > total_) return refuse("a distance reaches before the start of the data");
      for (std::uint32_t i = 0; i < length; ++i) {
        // Recomputed each time: put() may move the window's contents.
        if (!put(window_[filled_ - distance])) return putFailure();
      }
    }
  }

  std::string_view input_;
  std::size_t position_ = 0;
  std::uint32_t bitBuffer_ = 0;
  int bitCount_ = 0;
  bool overrun_ = false;

  std::uint64_t outputLimit_;
  ByteSink& sink_;
  std::vector<std::uint8_t> window_;
  std::size_t filled_ = 0;   // bytes of window_ in use
  std::size_t written_ = 0;  // bytes of window_ given to the sink
  std::uint64_t total_ = 0;
  bool tooLarge_ = false;
  bool sinkFailed_ = false;

  bool fixedBuilt_ = false;
  Huffman fixedLiterals_;
  Huffman fixedDistances_;
};

constexpr std::array<std::uint32_t, 256> crcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> crcValues = crcTable();

}  // namespace

Result<std::uint64_t> inflate(std::string_view input, std::uint64_t outputLimit, ByteSink& sink) {
  Decoder decoder(input, outputLimit, sink);
  return decoder.run();
}

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t previous) {
  std::uint32_t c = ~previous;
  for (std::size_t i = 0; i < count; ++i) c = crcValues[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace updater
