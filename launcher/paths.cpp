#include "paths.hpp"

#include <algorithm>

namespace launcher {
namespace {

constexpr std::string_view devicePrefix = "\\\\?\\";

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return true;
}

// Position of the `count`-th separator at or after `from`, or the length of
// the path when there are fewer.
std::size_t afterComponents(std::string_view path, std::size_t from, int count) {
  for (std::size_t i = from; i < path.size(); ++i) {
    if (isSeparator(path[i]) && --count == 0) return i;
  }
  return path.size();
}

bool isDevicePrefix(std::string_view path) {
  return path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[3]) &&
         ((isSeparator(path[1]) && (path[2] == '?' || path[2] == '.')) || (path[1] == '?' && path[2] == '?'));
}

// The next element at or after `position`, which moves past it; empty at
// the end of the path.
std::string_view nextElement(std::string_view path, std::size_t& position) {
  while (position < path.size() && isSeparator(path[position])) ++position;
  const std::size_t start = position;
  while (position < path.size() && !isSeparator(path[position])) ++position;
  return path.substr(start, position - start);
}

// The same volume name, whatever the letter case and separators.
bool sameVolume(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i]) && !(isSeparator(a[i]) && isSeparator(b[i]))) return false;
  }
  return true;
}

std::string withBackslashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace

std::size_t volumeNameLength(std::string_view path) {
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') return 2;
  if (isDevicePrefix(path)) {
    const std::size_t first = 4;
    const std::size_t firstEnd = afterComponents(path, first, 1);
    if (equalsIgnoringAsciiCase(path.substr(first, firstEnd - first), "UNC")) {
      return afterComponents(path, firstEnd + 1, 2);
    }
    return firstEnd;
  }
  // A share needs a server name: "\\\x" is a rooted path, not a share.
  if (path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    return afterComponents(path, 2, 2);
  }
  return 0;
}

std::string cleanPath(std::string_view path) {
  const std::size_t volumeLength = volumeNameLength(path);
  std::string out = withBackslashes(path.substr(0, volumeLength));
  const std::string_view rest = path.substr(volumeLength);
  if (rest.empty()) {
    // A bare share stays as it is; a bare drive means its current folder.
    if (volumeLength > 2) return out;
    return out + ".";
  }

  const bool rooted = isSeparator(rest[0]);
  if (rooted) out += '\\';
  const std::size_t start = out.size();  // nothing before this is removed
  std::size_t floor = start;             // ".." elements kept in a relative path end here
  std::size_t position = 0;
  while (position < rest.size()) {
    std::size_t end = position;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view element = rest.substr(position, end - position);
    position = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        const std::size_t cut = out.find_last_of('\\');
        out.resize(cut == std::string::npos || cut < floor ? floor : cut);
      } else if (!rooted) {
        if (out.size() > start) out += '\\';
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > start) out += '\\';
    out += element;
  }
  if (out.size() == start && !rooted) out += '.';
  // Cleaning never gives a path a volume it did not have: "a\..\C:" would
  // name a drive and "\a\..\??\C:\x" a device, so a "." stays in front.
  if (volumeLength == 0 && volumeNameLength(out) != 0) out.insert(rooted ? 1 : 0, ".\\");
  return out;
}

std::string directoryPart(std::string_view path) {
  const std::size_t volumeLength = volumeNameLength(path);
  std::size_t end = path.size();
  while (end > volumeLength && !isSeparator(path[end - 1])) --end;
  // Cleaned whole, volume included: the part after the volume, cleaned on
  // its own, could read as a volume of its own ("\\x\" after "\\s\").
  return cleanPath(path.substr(0, end));
}

std::string joinPath(std::string_view first, std::string_view second, std::string_view third, std::string_view fourth) {
  std::string joined;
  for (const std::string_view part : {first, second, third, fourth}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  return cleanPath(joined);
}

std::string everydayFinalPath(std::string_view finalPath, std::string_view originalPath) {
  std::string path;
  constexpr std::string_view deviceShare = "\\\\?\\UNC\\";
  if (finalPath.size() > deviceShare.size() &&
      equalsIgnoringAsciiCase(finalPath.substr(0, deviceShare.size()), deviceShare)) {
    path = "\\\\" + std::string(finalPath.substr(deviceShare.size()));
  } else if (finalPath.size() >= devicePrefix.size() + 2 && finalPath.substr(0, devicePrefix.size()) == devicePrefix &&
             isDriveLetter(finalPath[devicePrefix.size()]) && finalPath[devicePrefix.size() + 1] == ':') {
    path = std::string(finalPath.substr(devicePrefix.size()));
  } else {
    path = std::string(finalPath);
  }

  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') {
    path[0] = upperAscii(path[0]);
    return path;
  }
  const std::size_t shareLength = volumeNameLength(path);
  if (shareLength > 2 && !isDevicePrefix(path)) {
    // The original share, in whichever form it was written.
    const std::string original = everydayFinalPath(originalPath, {});
    const std::size_t originalShareLength = volumeNameLength(original);
    if (originalShareLength > 2 && !isDevicePrefix(original) &&
        equalsIgnoringAsciiCase(std::string_view(original).substr(0, originalShareLength),
                                std::string_view(path).substr(0, shareLength))) {
      path.replace(0, shareLength, original, 0, originalShareLength);
    }
  }
  return path;
}

std::string driveRootToKeep(std::string_view startedPath, std::string_view resolvedPath) {
  std::string_view started = startedPath;
  if (started.substr(0, devicePrefix.size()) == devicePrefix) started.remove_prefix(devicePrefix.size());
  if (started.size() < 3 || !isDriveLetter(started[0]) || started[1] != ':' || !isSeparator(started[2])) return {};
  const char letter = upperAscii(started[0]);
  if (resolvedPath.size() >= 2 && upperAscii(resolvedPath[0]) == letter && resolvedPath[1] == ':') return {};
  return {letter, ':', '\\'};
}

std::string underDriveRoot(std::string_view resolvedPath, std::string_view driveRoot,
                           std::string_view rootResolvedPath) {
  const std::size_t volumeLength = volumeNameLength(rootResolvedPath);
  if (volumeLength == 0 || volumeNameLength(resolvedPath) != volumeLength ||
      !sameVolume(resolvedPath.substr(0, volumeLength), rootResolvedPath.substr(0, volumeLength))) {
    return std::string(resolvedPath);
  }
  std::size_t inResolved = volumeLength;
  std::size_t inRoot = volumeLength;
  for (;;) {
    const std::string_view rootElement = nextElement(rootResolvedPath, inRoot);
    if (rootElement.empty()) break;
    if (!equalsIgnoringAsciiCase(nextElement(resolvedPath, inResolved), rootElement)) {
      return std::string(resolvedPath);
    }
  }
  // Only a whole element follows: "C:" does not hold the relative "C:a".
  if (inResolved < resolvedPath.size() && !isSeparator(resolvedPath[inResolved])) return std::string(resolvedPath);
  while (inResolved < resolvedPath.size() && isSeparator(resolvedPath[inResolved])) ++inResolved;
  std::string path(driveRoot);
  path += resolvedPath.substr(inResolved);
  return path;
}

}  // namespace launcher
