// Test helpers of the updater's feed: a feed written back as text by the
// rules it is read by, so that reading and writing can be checked against
// each other (unit tests and the feed's fuzzer).
#pragma once

#include <string>

#include "bytes_text.hpp"
#include "feed.hpp"

namespace updater::testing {

inline std::string feedBodyText(const Feed& feed) {
  std::string text(feedHeader);
  text += "\nproduct " + feed.product;
  text += "\nversion " + versionText(feed.version);
  text += "\nreleased " + std::to_string(feed.released);
  text += "\nexpires " + std::to_string(feed.expires);
  if (feed.nextKey) text += "\nnext-key " + encodeBase64(ByteString(feed.nextKey->begin(), feed.nextKey->end()));
  for (const Package& package : feed.packages) {
    text += "\npackage ";
    text += packageKindName(package.kind);
    text += ' ';
    text += architectureName(package.architecture);
    text += ' ' + std::to_string(package.size) + ' ';
    text += encodeHex(ByteString(package.sha256.begin(), package.sha256.end()));
    text += ' ' + package.url;
  }
  return text + '\n';
}

}  // namespace updater::testing
