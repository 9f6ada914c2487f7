// The update feed: the vendor's signed statement of its newest release.
//
//   tobrilunex-update-feed 1
//   product {9D0C9F0E-6B8A-4C35-9C43-5B0D6F0A1E22}
//   version 1.2.0
//   released 1767225600
//   expires 1769817600
//   next-key <base64 of 64 bytes X||Y>                 (optional)
//   package <kind> <arch> <size> <sha256 hex> <url>    (one or more)
//   signature <base64 of 64 bytes r||s>                (one or more)
//
// Rules, each refusal naming the line it found wrong:
// - The file is UTF-8 text of at most 65,536 bytes, LF line ends, ending
//   with LF; no CR, no blank line, no tab, no control character, single
//   spaces between fields, no blank at either end of a line.
// - The lines come in exactly the order above. The body, the bytes before
//   the first `signature` line (its last LF included), is what the
//   signatures cover; after the first `signature` line only `signature`
//   lines follow.
// - `product`: an upgrade code, "{" 8-4-4-4-12 upper-case hex digits "}".
// - `version`: as parseVersion takes it (version.hpp).
// - `released`, `expires`: Unix seconds, decimal, no sign or leading zero,
//   at most 2^53; `expires` greater than `released`.
// - `next-key`, `signature`: base64 of exactly 64 bytes (bytes_text.hpp).
// - `package`: KIND `zip`, `msi-user` or `msi-machine`; ARCH `x64` or
//   `arm64`; SIZE 1 to 2^40, decimal without leading zero; SHA256 64 hex
//   digits in lower case; URL as checkPackageUrl takes it. At most one
//   package per (KIND, ARCH).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "version.hpp"

namespace updater {

inline constexpr std::size_t largestFeedSize = 65536;
inline constexpr std::size_t largestUrlLength = 2048;
inline constexpr std::uint64_t largestPackageSize = std::uint64_t{1} << 40;
// The largest time the feed and the state record spell: the largest
// integer a double holds exactly, far beyond any real date.
inline constexpr std::int64_t largestTime = std::int64_t{1} << 53;
inline constexpr std::string_view feedHeader = "tobrilunex-update-feed 1";

enum class PackageKind { zip, msiUser, msiMachine };
enum class Architecture { x64, arm64 };

// "zip", "msi-user", "msi-machine"; "x64", "arm64".
std::string_view packageKindName(PackageKind kind);
std::string_view architectureName(Architecture architecture);
std::optional<PackageKind> packageKindFromName(std::string_view name);
std::optional<Architecture> architectureFromName(std::string_view name);

using Sha256 = std::array<std::uint8_t, 32>;
// ECDSA P-256: a signature is r || s, a public key X || Y, each half 32
// bytes big-endian.
using Signature = std::array<std::uint8_t, 64>;
using PublicKey = std::array<std::uint8_t, 64>;

struct Package {
  PackageKind kind = PackageKind::zip;
  Architecture architecture = Architecture::x64;
  std::uint64_t size = 0;
  Sha256 sha256{};
  std::string url;
};

struct Feed {
  std::string product;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  Version version;
  std::int64_t released = 0;
  std::int64_t expires = 0;
  std::optional<PublicKey> nextKey;
  std::vector<Package> packages;
};

// A feed file cut into what is signed and the signatures over it.
struct SignedFeed {
  std::string_view body;  // points into the file given to splitFeed
  std::vector<Signature> signatures;
};

// Cuts the file into body and signatures, checking the file's size, its
// last LF and every `signature` line. The body itself is checked by
// parseFeedBody, after a signature over it has been verified.
Result<SignedFeed> splitFeed(std::string_view file);

// Reads a body (with its last LF) by the rules above.
Result<Feed> parseFeedBody(std::string_view body);

// A package's address: at most 2,048 bytes of printable ASCII without
// blanks (anything else percent-encoded); "https://" followed by a host,
// or "http://" followed by a loopback host only: "localhost", "[::1]" or
// a dotted-decimal 127.x.x.x. The host ends at "/", ":", "?" or "#" (or
// the end), carries no user part ("@"), and a port, when given, is 1 to
// 65535.
Result<void> checkPackageUrl(std::string_view url);

// Whether `text` is an upgrade code as `product` carries it.
bool isUpgradeCode(std::string_view text);

}  // namespace updater
