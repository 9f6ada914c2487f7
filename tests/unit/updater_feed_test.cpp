#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feed.hpp"
#include "updater_feed_text.hpp"

namespace updater {
namespace {

const std::string key64(86, 'A');  // base64 of 64 zero bytes, without its "=="
const std::string signature = "signature " + key64 + "==\n";
const std::string sha(64, 'a');

// The body of a feed as the contract shows it, line by line.
std::vector<std::string> exampleLines() {
  return {
      "tobrilunex-update-feed 1",
      "product {9D0C9F0E-6B8A-4C35-9C43-5B0D6F0A1E22}",
      "version 1.2.0",
      "released 1767225600",
      "expires 1769817600",
      "next-key " + key64 + "==",
      "package zip x64 1234 " + sha + " https://example.com/p/Product-1.2.0-windows-x64.zip",
      "package msi-user x64 99 " + sha + " http://127.0.0.1:8080/p/user.msi",
      "package msi-machine arm64 1099511627776 " + sha + " https://[2001:db8::1]:443/machine.msi?x=%20",
  };
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

TEST(ParseFeedBody, ReadsTheExample) {
  const Result<Feed> feed = parseFeedBody(joined(exampleLines()));
  ASSERT_TRUE(feed) << feed.reason();
  EXPECT_EQ(feed->product, "{9D0C9F0E-6B8A-4C35-9C43-5B0D6F0A1E22}");
  EXPECT_EQ(versionText(feed->version), "1.2.0");
  EXPECT_EQ(feed->released, 1767225600);
  EXPECT_EQ(feed->expires, 1769817600);
  ASSERT_TRUE(feed->nextKey);
  ASSERT_EQ(feed->packages.size(), 3u);
  EXPECT_EQ(feed->packages[0].kind, PackageKind::zip);
  EXPECT_EQ(feed->packages[1].kind, PackageKind::msiUser);
  EXPECT_EQ(feed->packages[2].kind, PackageKind::msiMachine);
  EXPECT_EQ(feed->packages[2].architecture, Architecture::arm64);
  EXPECT_EQ(feed->packages[2].size, largestPackageSize);
  EXPECT_EQ(feed->packages[0].sha256[31], 0xaa);
  EXPECT_EQ(feed->packages[1].url, "http://127.0.0.1:8080/p/user.msi");
  // What is read is written back byte for byte: a feed has one spelling.
  EXPECT_EQ(testing::feedBodyText(*feed), joined(exampleLines()));
}

TEST(ParseFeedBody, NextKeyIsOptional) {
  std::vector<std::string> lines = exampleLines();
  lines.erase(lines.begin() + 5);
  const Result<Feed> feed = parseFeedBody(joined(lines));
  ASSERT_TRUE(feed) << feed.reason();
  EXPECT_FALSE(feed->nextKey);
}

// Each row changes the example in one way; the reason names the line.
TEST(ParseFeedBody, RefusesEveryDeviationNamingTheLine) {
  struct Case {
    const char* what;
    std::size_t line;         // 0-based line to replace, or the line to insert before
    const char* replacement;  // the new line; nullptr removes the line
    bool insert;
    const char* reason;
  };
  const std::string longUrl = "https://example.com/" + std::string(2049 - 20, 'x');
  const Case cases[] = {
      {"another header", 0, "tobrilunex-update-feed 2", false, "line 1 of the feed is not"},
      {"product in lower case", 1, "product {9d0c9f0e-6b8a-4c35-9c43-5b0d6f0a1e22}", false, "line 2"},
      {"product without braces", 1, "product 9D0C9F0E-6B8A-4C35-9C43-5B0D6F0A1E22", false, "line 2"},
      {"two blanks", 1, "product  {9D0C9F0E-6B8A-4C35-9C43-5B0D6F0A1E22}", false, "line 2"},
      {"trailing blank", 2, "version 1.2.0 ", false, "line 3"},
      {"a CR", 2, "version 1.2.0\r", false, "line 3"},
      {"a tab", 2, "version\t1.2.0", false, "line 3"},
      {"a leading zero", 2, "version 1.02.0", false, "line 3 of the feed has no version"},
      {"lines swapped", 2, "released 1767225600", false, "line 3 of the feed is not the `version` line"},
      {"time with sign", 3, "released +1767225600", false, "line 4"},
      {"time too large", 3, "released 9007199254740993", false, "line 4"},
      {"expiry before release", 4, "expires 1767225600", false, "line 5 of the feed has an expiry"},
      {"short next key", 5, "next-key AAAA", false, "line 6 of the feed has no valid key"},
      {"two next keys", 5, "next-key KEY", true, "line 7 of the feed is not a `package` line"},
      {"blank line", 6, "", true, "line 7 of the feed is empty"},
      {"unknown kind", 6, "package exe x64 1 aaaa https://example.com/x", false, "line 7 of the feed names no"},
      {"unknown architecture", 6, "package zip x86 1 aaaa https://example.com/x", false, "line 7"},
      {"size zero", 6, "package zip x64 0 HASH https://e.com/x", false, "line 7 of the feed has no valid package size"},
      {"size over 2^40", 6, "package zip x64 1099511627777 HASH https://e.com/x", false, "line 7"},
      {"size with a leading zero", 6, "package zip x64 01 HASH https://e.com/x", false, "line 7"},
      {"hash in upper case", 7, "package msi-user x64 1 HASH_UPPER https://e.com/x", false,
       "line 8 of the feed has no valid SHA-256"},
      {"short hash", 7, "package msi-user x64 1 aa https://e.com/x", false, "line 8"},
      {"plain http elsewhere", 7, "package msi-user x64 1 HASH http://example.com/x", false,
       "line 8 of the feed has a URL"},
      {"URL with a blank", 7, "package msi-user x64 1 HASH https://e.com/a b", false, "line 8"},
      {"URL too long", 7, "package msi-user x64 1 HASH LONG_URL", false, "line 8"},
      {"same kind twice", 8, "package zip x64 1 HASH https://e.com/y", false, "line 9 of the feed repeats"},
      {"something after the packages", 9, "comment hello", true, "line 10 of the feed is not a `package` line"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = exampleLines();
    std::string replacement = c.replacement;
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"HASH_UPPER", std::string(64, 'A')},
                                      {"HASH", sha},
                                      {"LONG_URL", longUrl},
                                      {"KEY", key64 + "=="}}) {
      const std::size_t at = replacement.find(mark);
      if (at != std::string::npos) replacement.replace(at, mark.size(), value);
    }
    if (c.insert) {
      lines.insert(lines.begin() + static_cast<long>(c.line), replacement);
    } else {
      lines[c.line] = replacement;
    }
    const Result<Feed> feed = parseFeedBody(joined(lines));
    ASSERT_FALSE(feed) << c.what;
    EXPECT_NE(feed.reason().find(c.reason), std::string::npos) << c.what << ": " << feed.reason();
  }
}

TEST(ParseFeedBody, RefusesMissingPartsAndWrongEnds) {
  std::vector<std::string> noPackage = exampleLines();
  noPackage.resize(6);
  EXPECT_EQ(parseFeedBody(joined(noPackage)).reason(), "the feed names no package");
  std::vector<std::string> noNextKeyNoPackage = exampleLines();
  noNextKeyNoPackage.resize(5);
  EXPECT_FALSE(parseFeedBody(joined(noNextKeyNoPackage)));
  std::string unterminated = joined(exampleLines());
  unterminated.pop_back();
  EXPECT_EQ(parseFeedBody(unterminated).reason(), "the feed does not end with a line feed");
  EXPECT_FALSE(parseFeedBody(""));
  EXPECT_FALSE(parseFeedBody(std::string(largestFeedSize + 1, '\n')));
}

TEST(SplitFeed, CutsBodyAndSignatures) {
  const std::string body = joined(exampleLines());
  const std::string other = "signature " + std::string(85, 'A') + "Q==\n";
  const std::string file = body + signature + other;
  const Result<SignedFeed> split = splitFeed(file);
  ASSERT_TRUE(split) << split.reason();
  EXPECT_EQ(split->body, body);
  EXPECT_EQ(split->body.data(), file.data());
  ASSERT_EQ(split->signatures.size(), 2u);
  EXPECT_EQ(split->signatures[0][63], 0);
  EXPECT_EQ(split->signatures[1][63], 0x01);
}

TEST(SplitFeed, RefusesBadSignatureLines) {
  const std::string body = joined(exampleLines());
  struct Case {
    std::string file;
    const char* reason;
  };
  const Case cases[] = {
      {body, "the feed has no signature"},
      {body + signature + "package zip x64 1 " + sha + " https://e.com/x\n",
       "line 11 of the feed is not a `signature`"},
      {body + "signature AAAA\n", "line 10 of the feed has no valid signature"},
      {body + "signature " + key64 + "==\r\n", "line 10"},
      {body + signature.substr(0, signature.size() - 1), "does not end with a line feed"},
      {body + signature + "\n", "line 11"},
      {std::string(largestFeedSize - signature.size() + 1, 'x') + signature, "larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    const Result<SignedFeed> split = splitFeed(c.file);
    ASSERT_FALSE(split) << c.reason;
    EXPECT_NE(split.reason().find(c.reason), std::string::npos) << split.reason();
  }
  // A feed of exactly the largest size is read.
  const std::string padded = std::string(largestFeedSize - signature.size() - 1, 'x') + '\n' + signature;
  ASSERT_EQ(padded.size(), largestFeedSize);
  EXPECT_TRUE(splitFeed(padded));
}

TEST(CheckPackageUrl, HttpsAnywhereHttpOnlyOnLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a.zip", true},
      {"https://example.com", true},
      {"https://example.com:8443/a%20b.zip?sig=1#x", true},
      {"http://127.0.0.1/a.zip", true},
      {"http://127.10.20.30:8080/a.zip", true},
      {"http://localhost:1/a", true},
      {"http://[::1]:8080/a", true},
      {"http://example.com/a.zip", false},
      {"http://128.0.0.1/a", false},
      {"http://127.0.0.1.example.com/a", false},
      {"http://127.0.0.256/a", false},
      {"http://0127.0.0.1/a", false},
      {"http://localhost.example.com/a", false},
      {"http://localhost@example.com/a", false},
      {"http://[::2]/a", false},
      {"https://user@example.com/a", false},
      {"https://example.com:0/a", false},
      {"https://example.com:65536/a", false},
      {"https://example.com:/a", false},
      {"https:///a", false},
      {"ftp://example.com/a", false},
      {"HTTPS://example.com/a", false},
      {"file:///C:/a.zip", false},
      {"https://example.com/a b", false},
      {"https://example.com/\xc3\xa9", false},
      {"", false},
  };
  for (const auto& [url, accepted] : cases) EXPECT_EQ(bool(checkPackageUrl(url)), accepted) << url;
  EXPECT_TRUE(checkPackageUrl("https://e.com/" + std::string(2048 - 14, 'x')));
  EXPECT_FALSE(checkPackageUrl("https://e.com/" + std::string(2049 - 14, 'x')));
}

}  // namespace
}  // namespace updater
