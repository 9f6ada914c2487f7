#include <gtest/gtest.h>

#include <random>
#include <string>

#include "bytes_text.hpp"
#include "state_record.hpp"
#include "version.hpp"

namespace updater {
namespace {

Version v(std::uint16_t a, std::uint16_t b, std::uint16_t c) { return Version{{a, b, c}}; }

TEST(ParseVersion, TakesExactlyThreePlainNumbers) {
  struct Case {
    const char* text;
    std::optional<Version> expected;
  };
  const Case cases[] = {
      {"1.2.0", v(1, 2, 0)},
      {"0.0.0", v(0, 0, 0)},
      {"65535.65535.65535", v(65535, 65535, 65535)},
      {"10.0.1", v(10, 0, 1)},
      {"65536.0.0", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
      {"1.02.0", std::nullopt},
      {"01.2.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3\n", std::nullopt},
      {"1.2.x", std::nullopt},
      {"\xd9\xa1.2.3", std::nullopt},  // an Arabic-Indic digit one
  };
  for (const Case& c : cases) {
    const std::optional<Version> parsed = parseVersion(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    }
  }
}

TEST(CompareVersions, NumericallyFromTheLeft) {
  EXPECT_LT(v(1, 9, 9), v(1, 10, 0));
  EXPECT_LT(v(1, 2, 3), v(2, 0, 0));
  EXPECT_LT(v(1, 2, 3), v(1, 2, 4));
  EXPECT_GT(v(2, 0, 0), v(1, 65535, 65535));
  EXPECT_EQ(compareVersions(v(3, 4, 5), v(3, 4, 5)), 0);
}

TEST(VersionText, RoundTrips) {
  std::mt19937 random(28);
  for (int i = 0; i < 1000; ++i) {
    const Version version = v(random() % 65536, random() % 65536, random() % 65536);
    const std::optional<Version> parsed = parseVersion(versionText(version));
    ASSERT_TRUE(parsed) << versionText(version);
    EXPECT_EQ(*parsed, version);
  }
}

TEST(SeenRecord, ParsesOnlyWhatItWrites) {
  const std::optional<SeenRecord> record = parseSeenRecord("1.2.0 1767225600");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, v(1, 2, 0));
  EXPECT_EQ(record->released, 1767225600);
  EXPECT_EQ(seenRecordText(*record), "1.2.0 1767225600");
  EXPECT_EQ(seenRecordText(*parseSeenRecord("0.0.1 0")), "0.0.1 0");
  for (const char* damaged : {"", "1.2.0", "1.2.0 ", " 1.2.0 1", "1.2.0  1", "1.2.0 -1", "1.2.0 01", "1.2 1",
                              "1.2.0 1767225600 x", "1.2.0\t1", "1.2.0 9007199254740993"}) {
    EXPECT_FALSE(parseSeenRecord(damaged)) << '"' << damaged << '"';
  }
}

// RFC 4648 section 10.
TEST(Base64, TestVectorsOfTheRfc) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    const ByteString bytes(plain.begin(), plain.end());
    EXPECT_EQ(encodeBase64(bytes), encoded);
    EXPECT_EQ(decodeBase64(encoded), bytes) << encoded;
  }
}

// Every byte string has one spelling: anything else is refused.
TEST(Base64, RefusesEveryOtherSpelling) {
  for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm8", "Zg==Zg==", "Z===", "====", "Zm9v\n", " Zm9v", "Zm-v",
                           "Zm_v", "Zm9vY===", "Zm9vYg=A", "=Zm9"}) {
    EXPECT_FALSE(decodeBase64(text)) << text;
  }
}

TEST(Base64, RoundTripsEveryLength) {
  std::mt19937 random(4648);
  for (std::size_t length = 0; length < 200; ++length) {
    ByteString bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes) << length;
  }
}

TEST(Hex, LowerCaseDigitsOnly) {
  EXPECT_EQ(decodeHex("00ff7a"), (ByteString{0x00, 0xff, 0x7a}));
  EXPECT_EQ(encodeHex({0x00, 0xff, 0x7a}), "00ff7a");
  EXPECT_EQ(decodeHex(""), ByteString{});
  for (const char* text : {"0", "FF", "0g", "0x00", " 00", "00 "}) EXPECT_FALSE(decodeHex(text)) << text;
}

}  // namespace
}  // namespace updater
