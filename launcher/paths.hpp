// Lexical handling of Windows paths: volume names, cleaning, joining and
// the directory part. Nothing here touches the file system.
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

}  // namespace launcher
