// What the updater makes of a verified feed: refuse it, report that the
// installed version is current, or pick the package to install.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "feed.hpp"
#include "result.hpp"
#include "state_record.hpp"
#include "version.hpp"

namespace updater {

// What is installed here, as the updater finds it: the upgrade code and
// version it was built with, its architecture, and how it was installed
// (PackageKind::zip for an unpacked folder).
struct Installed {
  std::string upgradeCode;
  Version version;
  Architecture architecture = Architecture::x64;
  PackageKind kind = PackageKind::zip;
};

// How far a feed's `released` may lie ahead of this computer's clock: a
// day, for clocks set wrong by a time zone or a few hours. Beyond it the
// feed is refused rather than recorded as seen, since a `released` time
// from the future, once recorded, would make every honest feed of the same
// version look like a replay.
inline constexpr std::int64_t releasedTolerance = 24 * 60 * 60;

enum class Verdict { current, available };

struct Decision {
  Verdict verdict = Verdict::current;
  Version offered;                 // the feed's version
  std::optional<Package> package;  // the one to install, when available
};

// Decides on a feed whose signature has been verified; `now` in Unix
// seconds, `seen` the user's record (nothing when there is none). The
// checks and their order are in decision.cpp, above decide().
Result<Decision> decide(const Feed& feed, const Installed& installed, std::int64_t now,
                        const std::optional<SeenRecord>& seen);

// The record to keep after a feed was accepted by decide(): the feed's
// version and time when they are newer than what was seen.
SeenRecord seenAfter(const std::optional<SeenRecord>& seen, const Feed& feed);

}  // namespace updater
