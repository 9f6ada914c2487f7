#include "version.hpp"

#include "decimal.hpp"

namespace updater {

std::optional<Version> parseVersion(std::string_view text) {
  Version version;
  for (std::size_t part = 0; part < version.parts.size(); ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part + 1 == version.parts.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::optional<std::uint64_t> number = parseDecimal(text.substr(0, dot), 65535);
    if (!number) return std::nullopt;
    version.parts[part] = static_cast<std::uint16_t>(*number);
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

std::string versionText(const Version& version) {
  std::string text;
  for (std::size_t part = 0; part < version.parts.size(); ++part) {
    if (part > 0) text += '.';
    text += std::to_string(version.parts[part]);
  }
  return text;
}

int compareVersions(const Version& first, const Version& second) {
  for (std::size_t part = 0; part < first.parts.size(); ++part) {
    if (first.parts[part] != second.parts[part]) return first.parts[part] < second.parts[part] ? -1 : 1;
  }
  return 0;
}

}  // namespace updater
