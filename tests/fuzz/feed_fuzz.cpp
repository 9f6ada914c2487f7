// The feed's reader.
//
//  - The input as a feed file: a file that is split has a body that is its
//    own prefix and ends where the first `signature` line starts, and each
//    signature written back gives that line.
//  - The input (or the split body) as a body: a body that is read has one
//    spelling only, written back byte for byte from what was read, with the
//    rules' guarantees (expiry after release, URLs accepted, at most one
//    package per kind and architecture).
#include <string>

#include "bytes_text.hpp"
#include "feed.hpp"
#include "fuzz_check.hpp"
#include "updater_feed_text.hpp"

namespace {

void checkBody(std::string_view body) {
  const updater::Result<updater::Feed> feed = updater::parseFeedBody(body);
  if (!feed) {
    FUZZ_CHECK(!feed.reason().empty());
    FUZZ_CHECK(feed.reason().find('\n') == std::string::npos);
    return;
  }
  FUZZ_CHECK(updater::testing::feedBodyText(*feed) == body);
  FUZZ_CHECK(feed->expires > feed->released);
  FUZZ_CHECK(!feed->packages.empty());
  for (std::size_t i = 0; i < feed->packages.size(); ++i) {
    FUZZ_CHECK(updater::checkPackageUrl(feed->packages[i].url));
    for (std::size_t j = 0; j < i; ++j) {
      FUZZ_CHECK(feed->packages[i].kind != feed->packages[j].kind ||
                 feed->packages[i].architecture != feed->packages[j].architecture);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file = fuzz::bytes(data, size);
  checkBody(file);
  const updater::Result<updater::SignedFeed> split = updater::splitFeed(file);
  if (!split) {
    FUZZ_CHECK(split.reason().find('\n') == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(split->body.data() == file.data());
  FUZZ_CHECK(!split->signatures.empty());
  std::string rest;
  for (const updater::Signature& signature : split->signatures) {
    rest += "signature " + updater::encodeBase64(updater::ByteString(signature.begin(), signature.end())) + '\n';
  }
  FUZZ_CHECK(std::string(split->body) + rest == file);
  checkBody(split->body);
  return 0;
}
