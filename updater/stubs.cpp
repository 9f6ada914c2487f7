// Placeholder bodies until each part is written.
#include "bytes_text.hpp"
#include "decision.hpp"
#include "feed.hpp"
#include "inflate.hpp"
#include "state_record.hpp"
#include "switch_plan.hpp"
#include "zip_reader.hpp"

namespace updater {
std::optional<SeenRecord> parseSeenRecord(std::string_view) { return std::nullopt; }
std::string seenRecordText(const SeenRecord&) { return {}; }
std::optional<ByteString> decodeBase64(std::string_view) { return std::nullopt; }
std::string encodeBase64(const ByteString&) { return {}; }
std::optional<ByteString> decodeHex(std::string_view) { return std::nullopt; }
std::string encodeHex(const ByteString&) { return {}; }
std::string_view packageKindName(PackageKind) { return {}; }
std::string_view architectureName(Architecture) { return {}; }
std::optional<PackageKind> packageKindFromName(std::string_view) { return std::nullopt; }
std::optional<Architecture> architectureFromName(std::string_view) { return std::nullopt; }
Result<SignedFeed> splitFeed(std::string_view) { return refuse("not yet"); }
Result<Feed> parseFeedBody(std::string_view) { return refuse("not yet"); }
Result<void> checkPackageUrl(std::string_view) { return refuse("not yet"); }
bool isUpgradeCode(std::string_view) { return false; }
Result<Decision> decide(const Feed&, const Installed&, std::int64_t, const std::optional<SeenRecord>&) {
  return refuse("not yet");
}
SeenRecord seenAfter(const std::optional<SeenRecord>&, const Feed&) { return {}; }
Result<std::uint64_t> inflate(std::string_view, std::uint64_t, ByteSink&) { return refuse("not yet"); }
std::uint32_t crc32(const std::uint8_t*, std::size_t, std::uint32_t) { return 0; }
Result<std::vector<ZipEntry>> readZipDirectory(std::string_view, const ZipLimits&) { return refuse("not yet"); }
Result<void> extractZipEntry(std::string_view, const ZipEntry&, ByteSink&) { return refuse("not yet"); }
Result<std::string> checkedEntryPath(std::string_view) { return refuse("not yet"); }
std::string foldedPath(std::string_view) { return {}; }
Result<SwitchPlan> planSwitch(const std::vector<TreeFile>&, const std::vector<TreeFile>&, const Version&,
                              const SwitchNames&) {
  return refuse("not yet");
}
std::string journalText(const Journal&) { return {}; }
Result<Journal> parseJournal(std::string_view) { return refuse("not yet"); }
std::vector<Action> recoveryActions(const Journal&) { return {}; }
}  // namespace updater
