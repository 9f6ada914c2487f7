// Release versions: three numbers "A.B.C", each 0 to 65535, written without
// leading zeros ("1.10.0", never "1.010.0"), compared numerically part by
// part from the left (1.10.0 is newer than 1.9.9).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

struct Version {
  std::array<std::uint16_t, 3> parts{};
};

// The version that `text` spells exactly, or nothing: no sign, no blank, no
// fourth part, no empty part, no leading zero, no part above 65535.
std::optional<Version> parseVersion(std::string_view text);

// "A.B.C"; parseVersion(versionText(v)) gives v back.
std::string versionText(const Version& version);

// Negative, zero or positive as `first` is older than, equal to or newer
// than `second`.
int compareVersions(const Version& first, const Version& second);

inline bool operator==(const Version& a, const Version& b) { return compareVersions(a, b) == 0; }
inline bool operator!=(const Version& a, const Version& b) { return compareVersions(a, b) != 0; }
inline bool operator<(const Version& a, const Version& b) { return compareVersions(a, b) < 0; }
inline bool operator>(const Version& a, const Version& b) { return compareVersions(a, b) > 0; }
inline bool operator<=(const Version& a, const Version& b) { return compareVersions(a, b) <= 0; }
inline bool operator>=(const Version& a, const Version& b) { return compareVersions(a, b) >= 0; }

}  // namespace updater
