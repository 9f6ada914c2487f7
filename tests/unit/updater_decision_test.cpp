#include <gtest/gtest.h>

#include <string>

#include "decision.hpp"

namespace updater {
namespace {

constexpr const char* upgradeCode = "{9D0C9F0E-6B8A-4C35-9C43-5B0D6F0A1E22}";
constexpr std::int64_t released = 1767225600;
constexpr std::int64_t expires = released + 30 * 24 * 3600;

Version v(std::uint16_t a, std::uint16_t b, std::uint16_t c) { return Version{{a, b, c}}; }

Package package(PackageKind kind, Architecture architecture) {
  Package p;
  p.kind = kind;
  p.architecture = architecture;
  p.size = 100;
  p.url =
      "https://example.com/" + std::string(packageKindName(kind)) + "-" + std::string(architectureName(architecture));
  return p;
}

Feed feed120() {
  Feed feed;
  feed.product = upgradeCode;
  feed.version = v(1, 2, 0);
  feed.released = released;
  feed.expires = expires;
  feed.packages = {package(PackageKind::zip, Architecture::x64), package(PackageKind::msiUser, Architecture::x64),
                   package(PackageKind::msiMachine, Architecture::x64), package(PackageKind::zip, Architecture::arm64)};
  return feed;
}

Installed installed110(PackageKind kind = PackageKind::zip, Architecture architecture = Architecture::x64) {
  return Installed{upgradeCode, v(1, 1, 0), architecture, kind};
}

TEST(Decide, PicksThePackageOfTheSameKindAndArchitecture) {
  struct Case {
    PackageKind kind;
    Architecture architecture;
  };
  for (const Case& c :
       {Case{PackageKind::zip, Architecture::x64}, Case{PackageKind::msiUser, Architecture::x64},
        Case{PackageKind::msiMachine, Architecture::x64}, Case{PackageKind::zip, Architecture::arm64}}) {
    const Result<Decision> decision = decide(feed120(), installed110(c.kind, c.architecture), released + 60, {});
    ASSERT_TRUE(decision) << decision.reason();
    EXPECT_EQ(decision->verdict, Verdict::available);
    EXPECT_EQ(decision->offered, v(1, 2, 0));
    ASSERT_TRUE(decision->package);
    EXPECT_EQ(decision->package->kind, c.kind);
    EXPECT_EQ(decision->package->architecture, c.architecture);
  }
}

// Each row is one way a verified feed is refused or found current; the
// order of the rows where two apply at once is the order of the checks.
TEST(Decide, RefusesOrReportsCurrentInOrder) {
  struct Case {
    const char* what;
    Feed feed;
    Installed installed;
    std::int64_t now;
    std::optional<SeenRecord> seen;
    const char* reason;  // nullptr: accepted as current
  };
  Feed otherProduct = feed120();
  otherProduct.product = "{00000000-0000-0000-0000-000000000000}";
  Feed older = feed120();
  older.version = v(1, 0, 0);
  Feed sameAsInstalled = feed120();
  sameAsInstalled.version = v(1, 1, 0);
  Feed noArm = feed120();
  noArm.packages.pop_back();
  Feed expiredOtherProduct = otherProduct;
  const Case cases[] = {
      {"another product", otherProduct, installed110(), released + 60, std::nullopt, "the feed is for another product"},
      {"another product, also expired", expiredOtherProduct, installed110(), expires, std::nullopt,
       "the feed is for another product"},
      {"expired at its expiry", feed120(), installed110(), expires, std::nullopt, "the feed has expired"},
      {"expired long ago", feed120(), installed110(), expires + 1000000, std::nullopt, "the feed has expired"},
      {"expired even though a replay", feed120(), installed110(), expires, SeenRecord{v(2, 0, 0), released},
       "the feed has expired"},
      {"released beyond the tolerance", feed120(), installed110(), released - releasedTolerance - 1, std::nullopt,
       "released in the future"},
      {"replay of a lower version", feed120(), installed110(), released + 60, SeenRecord{v(1, 3, 0), released - 99},
       "a replay"},
      {"replay of the same version, older feed", feed120(), installed110(), released + 60,
       SeenRecord{v(1, 2, 0), released + 1}, "a replay"},
      {"a replayed old feed is a replay, not current", older, installed110(), released + 60,
       SeenRecord{v(1, 2, 0), released}, "a replay"},
      {"older than installed", older, installed110(), released + 60, std::nullopt, nullptr},
      {"same as installed", sameAsInstalled, installed110(), released + 60, SeenRecord{v(1, 1, 0), released}, nullptr},
      {"no package for the install", noArm, installed110(PackageKind::zip, Architecture::arm64), released + 60,
       std::nullopt, "the feed offers no zip package for arm64"},
  };
  for (const Case& c : cases) {
    const Result<Decision> decision = decide(c.feed, c.installed, c.now, c.seen);
    if (c.reason == nullptr) {
      ASSERT_TRUE(decision) << c.what << ": " << decision.reason();
      EXPECT_EQ(decision->verdict, Verdict::current) << c.what;
      EXPECT_FALSE(decision->package) << c.what;
      continue;
    }
    ASSERT_FALSE(decision) << c.what;
    EXPECT_NE(decision.reason().find(c.reason), std::string::npos) << c.what << ": " << decision.reason();
  }
}

TEST(Decide, AcceptsTheEdgesOfTime) {
  // A second before expiry; released up to the tolerance ahead of the clock;
  // the feed seen before, seen again.
  EXPECT_TRUE(decide(feed120(), installed110(), expires - 1, {}));
  EXPECT_TRUE(decide(feed120(), installed110(), released - releasedTolerance, {}));
  EXPECT_TRUE(decide(feed120(), installed110(), released, SeenRecord{v(1, 2, 0), released}));
  EXPECT_TRUE(decide(feed120(), installed110(), released, SeenRecord{v(1, 1, 9), released + 1000}));
}

TEST(SeenAfter, KeepsTheNewest) {
  const Feed feed = feed120();
  const auto seen = [](Version version, std::int64_t time) {
    return std::optional<SeenRecord>(SeenRecord{version, time});
  };
  const auto check = [&](std::optional<SeenRecord> before, Version version, std::int64_t time) {
    const SeenRecord after = seenAfter(before, feed);
    EXPECT_EQ(after.version, version);
    EXPECT_EQ(after.released, time);
  };
  check(std::nullopt, v(1, 2, 0), released);
  check(seen(v(1, 1, 0), released + 5), v(1, 2, 0), released);
  check(seen(v(1, 2, 0), released - 5), v(1, 2, 0), released);
  check(seen(v(1, 2, 0), released + 5), v(1, 2, 0), released + 5);
  check(seen(v(1, 3, 0), released - 5), v(1, 3, 0), released - 5);
}

}  // namespace
}  // namespace updater
