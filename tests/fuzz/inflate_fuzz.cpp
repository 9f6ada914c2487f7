// The inflater and the ZIP reader.
//
//  - The input as raw DEFLATE: the inflater accepts exactly what zlib
//    decodes to its end with no byte left over and no more output than the
//    limit, and gives the same bytes.
//  - The input as a ZIP archive: whatever the reader lists it can extract
//    without reading outside the archive, and no entry gives more bytes
//    than it announces; every listed path passes the path check again.
#include <zlib.h>

#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "inflate.hpp"
#include "zip_reader.hpp"

namespace {

constexpr std::uint64_t outputLimit = 1 << 20;

class StringSink final : public updater::ByteSink {
 public:
  bool write(const std::uint8_t* bytes, std::size_t count) override {
    text.append(reinterpret_cast<const char*>(bytes), count);
    return true;
  }
  std::string text;
};

// zlib's answer: the output when the stream ends at the input's end within
// the limit, nothing otherwise.
bool zlibInflate(const std::uint8_t* data, std::size_t size, std::string& output) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) std::abort();
  // One buffer for every run: filling a fresh megabyte each time would be
  // most of the fuzzer's work.
  static std::vector<unsigned char> buffer(outputLimit + 1);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = buffer.data();
  stream.avail_out = static_cast<uInt>(buffer.size());
  const int status = inflate(&stream, Z_FINISH);
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0 && stream.total_out <= outputLimit;
  output.assign(reinterpret_cast<const char*>(buffer.data()), stream.total_out);
  inflateEnd(&stream);
  return complete;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytes(data, size);
  StringSink sink;
  const updater::Result<std::uint64_t> inflated = updater::inflate(input, outputLimit, sink);
  std::string expected;
  const bool zlibAccepts = zlibInflate(data, size, expected);
  FUZZ_CHECK(bool(inflated) == zlibAccepts);
  if (inflated) {
    FUZZ_CHECK(*inflated == sink.text.size());
    FUZZ_CHECK(sink.text == expected);
  }
  FUZZ_CHECK(sink.text.size() <= outputLimit);

  const updater::Result<std::vector<updater::ZipEntry>> entries =
      updater::readZipDirectory(input, updater::ZipLimits{});
  if (entries) {
    for (const updater::ZipEntry& entry : *entries) {
      std::string name = entry.path;
      for (char& c : name) c = c == '\\' ? '/' : c;
      FUZZ_CHECK(updater::checkedEntryPath(name) && *updater::checkedEntryPath(name) == entry.path);
      FUZZ_CHECK(entry.dataOffset + entry.compressedSize <= size);
      StringSink entrySink;
      const updater::Result<void> extracted = updater::extractZipEntry(input, entry, entrySink);
      FUZZ_CHECK(entrySink.text.size() <= entry.size);
      if (extracted) FUZZ_CHECK(entrySink.text.size() == entry.size);
    }
  }
  return 0;
}
