// Raw DEFLATE decompression (RFC 1951): stored, fixed-Huffman and
// dynamic-Huffman blocks, written from the RFC.
//
// The decoder is strict and bounded: it refuses a stream that ends early,
// a code that the block's tables do not define, a distance reaching before
// the start of the output, a code-length table that over-subscribes its
// codes, more output than `outputLimit`, and any byte left over after the
// final block. Its memory is a fixed window; its work is linear in the
// input and the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "result.hpp"

namespace updater {

// Where decompressed bytes go, in order, a piece at a time. write() gives
// false to stop the decoder (a full disk); the decoder then refuses with
// `reason` of its own.
class ByteSink {
 public:
  ByteSink() = default;
  ByteSink(const ByteSink&) = default;
  ByteSink& operator=(const ByteSink&) = default;
  virtual ~ByteSink() = default;
  virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;
};

// Decompresses the whole of `input` into `sink`; gives the number of bytes
// written. A refusal says what was wrong ("the compressed data ends
// early", "the output is larger than announced", ...).
Result<std::uint64_t> inflate(std::string_view input, std::uint64_t outputLimit, ByteSink& sink);

// CRC-32 as ZIP uses it (ISO-HDLC: polynomial 0xEDB88320 reflected, start
// and final xor 0xFFFFFFFF); give the previous value to continue.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t previous = 0);

}  // namespace updater
