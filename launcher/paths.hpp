// Lexical handling of Windows paths: volume names, cleaning, joining, the
// directory part and the form of final paths. Nothing here touches the file
// system: the one rule that needs the system's answers is handed the query.
//
// Both "\" and "/" are read as separators; cleaned paths use "\" only.
// Recognised volumes:
//   C:                        a drive
//   \\server\share            a network share
//   \\?\C:  \\?\Volume{...}   a device path (also \\.\ and \??\): the prefix
//                             and its first component
//   \\?\UNC\server\share      a network share in device form
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// Length of the volume name at the start of `path`, 0 when there is none.
std::size_t volumeNameLength(std::string_view path);

// The shortest path that names the same file lexically: repeated separators
// become one, "." elements go, ".." removes the element before it and is
// dropped at the root (a rooted path never climbs above its volume), every
// separator is "\", and no separator trails except after a bare root
// ("C:\", "\\server\share\"). An empty path cleans to ".".
// Cleaning gives no path a volume: where removing elements would leave one
// in front, a "." element stays ("a\..\C:" gives ".\C:").
std::string cleanPath(std::string_view path);

// Everything before the last separator, cleaned; keeps the root of a bare
// drive ("C:\x.exe" gives "C:\") and the volume of a bare share.
std::string directoryPart(std::string_view path);

// Joins the non-empty parts with "\" and cleans the result.
std::string joinPath(std::string_view first, std::string_view second, std::string_view third = {},
                     std::string_view fourth = {});

// Turns what the system reports as a file's final path ("\\?\C:\..." or
// "\\?\UNC\server\share\...") into the everyday form ("C:\...",
// "\\server\share\..."), with the drive letter in upper case. Server and
// share keep the spelling of `originalPath` when it names the same share.
std::string everydayFinalPath(std::string_view finalPath, std::string_view originalPath);

// The root of the drive that `startedPath` is on ("P:\" for "p:\x" or
// "\\?\p:\x"), when `resolvedPath`, its everyday final path, has left
// that drive letter; empty otherwise (a share, a device, a relative path, or
// already on the drive).
std::string driveRootToKeep(std::string_view startedPath, std::string_view resolvedPath);

// `resolvedPath` written under `driveRoot` when it lies at or below
// `rootResolvedPath`, the everyday final path of that root; otherwise
// `resolvedPath` as it is. Volumes and components are compared whole and
// without regard to ASCII letter case, so "\\server\share" never holds
// "\\server\shareX\..."; what follows the root's part keeps its spelling.
std::string underDriveRoot(std::string_view resolvedPath, std::string_view driveRoot,
                           std::string_view rootResolvedPath);

// The everyday final path of `path`, with `systemFinalPath(p)` asking the
// system for the final path of `p` (an optional string in the system's
// form, "\\?\..."; nothing on failure).
//
// A path started on a drive letter stays on it: the system names a file on
// a mapped network drive by its share ("\\server\share\...") and one on a
// substituted drive by the folder the drive stands for, so when the answer
// leaves the drive, the drive's root is resolved too, and an answer below
// the root's final path is written back under the drive letter. An answer
// elsewhere (a link inside the drive to another volume or share), or a
// root that cannot be resolved, leaves the answer as it is.
template <typename SystemFinalPath>
std::optional<std::string> resolvedFinalPath(std::string_view path, SystemFinalPath systemFinalPath) {
  const std::optional<std::string> reported = systemFinalPath(path);
  if (!reported) return std::nullopt;
  std::string resolved = everydayFinalPath(*reported, path);
  const std::string driveRoot = driveRootToKeep(path, resolved);
  if (driveRoot.empty()) return resolved;
  const std::optional<std::string> rootReported = systemFinalPath(std::string_view(driveRoot));
  if (!rootReported) return resolved;
  return underDriveRoot(resolved, driveRoot, everydayFinalPath(*rootReported, driveRoot));
}

}  // namespace launcher
