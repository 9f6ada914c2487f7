#include "state_record.hpp"

#include "decimal.hpp"
#include "feed.hpp"

namespace updater {

std::optional<SeenRecord> parseSeenRecord(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<Version> version = parseVersion(text.substr(0, space));
  const std::optional<std::uint64_t> released = parseDecimal(text.substr(space + 1), largestTime);
  if (!version || !released) return std::nullopt;
  return SeenRecord{*version, static_cast<std::int64_t>(*released)};
}

std::string seenRecordText(const SeenRecord& record) {
  return versionText(record.version) + ' ' + std::to_string(record.released);
}

}  // namespace updater
