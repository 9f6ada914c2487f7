// The one record the updater keeps per user between runs (the registry
// value `Seen`): the highest version of any verified feed this user has
// seen, and that feed's `released` time, written as "<version> <released>"
// ("1.2.0 1767225600"). It is one value, so that it is replaced whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "version.hpp"

namespace updater {

struct SeenRecord {
  Version version;
  std::int64_t released = 0;
};

// The record `text` spells exactly (one space, a version as parseVersion
// takes it, a decimal time without sign or leading zero, 0 to 2^53), or
// nothing. A value that is not such a record was not written by the
// updater: the caller treats it as absent, and the next write replaces it.
std::optional<SeenRecord> parseSeenRecord(std::string_view text);

// "<version> <released>"; parseSeenRecord(seenRecordText(r)) gives r back.
std::string seenRecordText(const SeenRecord& record);

}  // namespace updater
