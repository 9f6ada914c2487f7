#include "decision.hpp"

namespace updater {

// The checks on a verified feed, in the order that makes them safe:
// 1. Another product: a feed signed with this vendor's key for another of
//    its products says nothing about this one.
// 2. Expired (now >= expires): a mirror that keeps serving an old feed
//    cannot freeze this copy on an old version for longer than the feed's
//    lifetime.
// 3. Released in the future beyond releasedTolerance: refused before it can
//    be recorded as seen (decision.hpp says why).
// 4. A replay: older than the newest feed this user has seen (a lower
//    version, or the same version with an older `released`). Checked before
//    "current", so that an old feed served in place of a newer one is
//    reported as what it is instead of passing as "nothing newer".
// 5. Not newer than the installed version: current, nothing to install.
// 6. The package that matches the install: the same kind (ZIP for an
//    unpacked folder, the MSI of the same scope for an MSI install) and the
//    same architecture; a feed that offers none is refused.
Result<Decision> decide(const Feed& feed, const Installed& installed, std::int64_t now,
                        const std::optional<SeenRecord>& seen) {
  if (feed.product != installed.upgradeCode) return refuse("the feed is for another product (" + feed.product + ")");
  if (now >= feed.expires) return refuse("the feed has expired");
  if (feed.released > now && feed.released - now > releasedTolerance) {
    return refuse("the feed was released in the future: this computer's clock may be wrong");
  }
  if (seen) {
    const int order = compareVersions(feed.version, seen->version);
    if (order < 0 || (order == 0 && feed.released < seen->released)) {
      return refuse("the feed (" + versionText(feed.version) + ") is older than one seen before (" +
                    versionText(seen->version) + "): a replay");
    }
  }
  Decision decision;
  decision.offered = feed.version;
  if (compareVersions(feed.version, installed.version) <= 0) return decision;
  for (const Package& package : feed.packages) {
    if (package.kind == installed.kind && package.architecture == installed.architecture) {
      decision.verdict = Verdict::available;
      decision.package = package;
      return decision;
    }
  }
  return refuse("the feed offers no " + std::string(packageKindName(installed.kind)) + " package for " +
                std::string(architectureName(installed.architecture)));
}

SeenRecord seenAfter(const std::optional<SeenRecord>& seen, const Feed& feed) {
  const SeenRecord offered{feed.version, feed.released};
  if (!seen) return offered;
  const int order = compareVersions(feed.version, seen->version);
  if (order > 0 || (order == 0 && feed.released > seen->released)) return offered;
  return *seen;
}

}  // namespace updater
