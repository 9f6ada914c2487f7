#include "feed.hpp"

#include "bytes_text.hpp"
#include "decimal.hpp"

namespace updater {

namespace {

constexpr std::string_view signaturePrefix = "signature ";

// A line of the body: its text without LF and its number from 1.
struct Line {
  std::string_view text;
  std::size_t number = 0;
};

Refusal lineRefusal(const Line& line, std::string_view what) {
  return refuse("line " + std::to_string(line.number) + " of the feed " + std::string(what));
}

// Cuts the first space-separated field off `rest`.
std::string_view nextField(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  const std::string_view field = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return field;
}

template <std::size_t size>
std::optional<std::array<std::uint8_t, size>> decodeFixedBase64(std::string_view text) {
  const std::optional<ByteString> bytes = decodeBase64(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  std::array<std::uint8_t, size> fixed{};
  for (std::size_t i = 0; i < size; ++i) fixed[i] = (*bytes)[i];
  return fixed;
}

// The field of a `<keyword> <value>` line.
std::optional<std::string_view> keywordValue(const Line& line, std::string_view keyword) {
  if (line.text.size() <= keyword.size() + 1 || line.text.substr(0, keyword.size()) != keyword ||
      line.text[keyword.size()] != ' ') {
    return std::nullopt;
  }
  return line.text.substr(keyword.size() + 1);
}

Result<std::int64_t> parseTime(const Line& line, std::string_view keyword) {
  const std::optional<std::string_view> value = keywordValue(line, keyword);
  if (!value) return lineRefusal(line, "is not the `" + std::string(keyword) + "` line");
  const std::optional<std::uint64_t> seconds = parseDecimal(*value, largestTime);
  if (!seconds) return lineRefusal(line, "has no valid time in seconds");
  return static_cast<std::int64_t>(*seconds);
}

Result<Package> parsePackage(const Line& line) {
  std::optional<std::string_view> value = keywordValue(line, "package");
  if (!value) return lineRefusal(line, "is not a `package` line");
  std::string_view rest = *value;
  const std::string_view kindName = nextField(rest);
  const std::string_view architecture = nextField(rest);
  const std::string_view size = nextField(rest);
  const std::string_view hash = nextField(rest);
  const std::string_view url = rest;
  Package package;
  const std::optional<PackageKind> kind = packageKindFromName(kindName);
  if (!kind) return lineRefusal(line, "names no known package kind");
  package.kind = *kind;
  const std::optional<Architecture> arch = architectureFromName(architecture);
  if (!arch) return lineRefusal(line, "names no known architecture");
  package.architecture = *arch;
  const std::optional<std::uint64_t> bytes = parseDecimal(size, largestPackageSize);
  if (!bytes || *bytes == 0) return lineRefusal(line, "has no valid package size");
  package.size = *bytes;
  const std::optional<ByteString> digest = decodeHex(hash);
  if (!digest || digest->size() != package.sha256.size()) return lineRefusal(line, "has no valid SHA-256");
  for (std::size_t i = 0; i < package.sha256.size(); ++i) package.sha256[i] = (*digest)[i];
  const Result<void> address = checkPackageUrl(url);
  if (!address) return lineRefusal(line, "has a URL that is refused: " + address.reason());
  package.url = std::string(url);
  return package;
}

// Whether the line holds only printable ASCII and UTF-8 (no control
// characters), with no blank at its ends and no two blanks together.
bool isCleanLine(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == ' ' && text[i + 1] == ' ') return false;
  }
  return true;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.x.x.x in plain dotted decimal, each part 0 to 255.
  std::string_view rest = host;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = rest.find('.');
    if ((part == 3) != (dot == std::string_view::npos)) return false;
    const std::optional<std::uint64_t> number = parseDecimal(rest.substr(0, dot), 255);
    if (!number || (part == 0 && *number != 127)) return false;
    rest = part == 3 ? std::string_view() : rest.substr(dot + 1);
  }
  return true;
}

}  // namespace

std::string_view packageKindName(PackageKind kind) {
  switch (kind) {
    case PackageKind::zip:
      return "zip";
    case PackageKind::msiUser:
      return "msi-user";
    case PackageKind::msiMachine:
      return "msi-machine";
  }
  return {};
}

std::string_view architectureName(Architecture architecture) {
  return architecture == Architecture::x64 ? "x64" : "arm64";
}

std::optional<PackageKind> packageKindFromName(std::string_view name) {
  for (const PackageKind kind : {PackageKind::zip, PackageKind::msiUser, PackageKind::msiMachine}) {
    if (packageKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

std::optional<Architecture> architectureFromName(std::string_view name) {
  for (const Architecture architecture : {Architecture::x64, Architecture::arm64}) {
    if (architectureName(architecture) == name) return architecture;
  }
  return std::nullopt;
}

bool isUpgradeCode(std::string_view text) {
  constexpr std::string_view shape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    if (shape[i] != 'X') {
      if (c != shape[i]) return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

Result<void> checkPackageUrl(std::string_view url) {
  if (url.empty()) return refuse("the URL is empty");
  if (url.size() > largestUrlLength) return refuse("the URL is longer than 2048 bytes");
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return refuse("the URL holds a character that is not percent-encoded");
  }
  bool secure = false;
  std::string_view rest;
  if (url.substr(0, 8) == "https://") {
    secure = true;
    rest = url.substr(8);
  } else if (url.substr(0, 7) == "http://") {
    rest = url.substr(7);
  } else {
    return refuse("the URL is neither https:// nor http://");
  }
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authorityEnd);
  if (authority.find('@') != std::string_view::npos) return refuse("the URL carries a user name");
  std::string_view host = authority;
  // The port follows the host's last ":" outside the brackets of an IPv6
  // address.
  const std::size_t bracketEnd = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracketEnd == std::string_view::npos || colon > bracketEnd)) {
    host = authority.substr(0, colon);
    const std::optional<std::uint64_t> port = parseDecimal(authority.substr(colon + 1), 65535);
    if (!port || *port == 0) return refuse("the URL's port is not 1 to 65535");
  }
  if (host.empty()) return refuse("the URL names no host");
  if (!secure && !isLoopbackHost(host)) return refuse("plain http:// is accepted for loopback hosts only");
  return {};
}

Result<SignedFeed> splitFeed(std::string_view file) {
  if (file.size() > largestFeedSize) return refuse("the feed is larger than 65536 bytes");
  if (file.empty() || file.back() != '\n') return refuse("the feed does not end with a line feed");
  // The first `signature` line starts the file or follows an LF.
  std::size_t start = 0;
  while (file.substr(start, signaturePrefix.size()) != signaturePrefix) {
    const std::size_t lineFeed = file.find('\n', start);
    if (lineFeed + 1 == file.size()) return refuse("the feed has no signature");
    start = lineFeed + 1;
  }
  SignedFeed feed;
  feed.body = file.substr(0, start);
  std::size_t number = 1;
  for (std::size_t at = 0; at < start; at = file.find('\n', at) + 1) ++number;
  while (start < file.size()) {
    const std::size_t lineFeed = file.find('\n', start);
    const Line line{file.substr(start, lineFeed - start), number++};
    const std::optional<std::string_view> value = keywordValue(line, "signature");
    if (!value) return lineRefusal(line, "is not a `signature` line");
    const std::optional<Signature> signature = decodeFixedBase64<64>(*value);
    if (!signature) return lineRefusal(line, "has no valid signature (base64 of 64 bytes)");
    feed.signatures.push_back(*signature);
    start = lineFeed + 1;
  }
  return feed;
}

Result<Feed> parseFeedBody(std::string_view body) {
  if (body.size() > largestFeedSize) return refuse("the feed is larger than 65536 bytes");
  if (body.empty() || body.back() != '\n') return refuse("the feed does not end with a line feed");
  std::vector<Line> lines;
  for (std::size_t start = 0; start < body.size();) {
    const std::size_t lineFeed = body.find('\n', start);
    lines.push_back(Line{body.substr(start, lineFeed - start), lines.size() + 1});
    if (!isCleanLine(lines.back().text)) {
      return lineRefusal(lines.back(), "is empty, has a control character or a blank too many");
    }
    start = lineFeed + 1;
  }
  // The header, product, version, released, expires, and one package line.
  if (lines.size() < 6) return refuse("the feed has " + std::to_string(lines.size()) + " lines, too few for a feed");
  std::size_t at = 0;
  if (lines[at].text != feedHeader) return lineRefusal(lines[at], "is not \"tobrilunex-update-feed 1\"");
  ++at;

  Feed feed;
  const std::optional<std::string_view> product = keywordValue(lines[at], "product");
  if (!product) return lineRefusal(lines[at], "is not the `product` line");
  if (!isUpgradeCode(*product)) return lineRefusal(lines[at], "has no upgrade code in upper case and braces");
  feed.product = std::string(*product);
  ++at;

  const std::optional<std::string_view> version = keywordValue(lines[at], "version");
  if (!version) return lineRefusal(lines[at], "is not the `version` line");
  const std::optional<Version> parsed = parseVersion(*version);
  if (!parsed) return lineRefusal(lines[at], "has no version A.B.C");
  feed.version = *parsed;
  ++at;

  const Result<std::int64_t> released = parseTime(lines[at], "released");
  if (!released) return refuse(released.reason());
  feed.released = *released;
  ++at;
  const Result<std::int64_t> expires = parseTime(lines[at], "expires");
  if (!expires) return refuse(expires.reason());
  if (*expires <= *released) return lineRefusal(lines[at], "has an expiry that is not after the release");
  feed.expires = *expires;
  ++at;

  if (const std::optional<std::string_view> key = keywordValue(lines[at], "next-key")) {
    const std::optional<PublicKey> nextKey = decodeFixedBase64<64>(*key);
    if (!nextKey) return lineRefusal(lines[at], "has no valid key (base64 of 64 bytes)");
    feed.nextKey = *nextKey;
    ++at;
  }

  if (at == lines.size()) return refuse("the feed names no package");
  for (; at < lines.size(); ++at) {
    Result<Package> package = parsePackage(lines[at]);
    if (!package) return refuse(package.reason());
    for (const Package& earlier : feed.packages) {
      if (earlier.kind == package->kind && earlier.architecture == package->architecture) {
        return lineRefusal(lines[at], "repeats a package of the same kind and architecture");
      }
    }
    feed.packages.push_back(std::move(*package));
  }
  return feed;
}

}  // namespace updater
