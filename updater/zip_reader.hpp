// Reading the product's ZIP package: its central directory, each entry's
// checked path, and each entry's contents.
//
// The reader takes the whole archive as bytes (the Windows side maps the
// downloaded file) and is strict:
// - one end record, at the very end (after at most its comment), on a
//   single disk, with the central directory right before it and the
//   entries' data before that; no ZIP64, no encryption, methods stored (0)
//   and deflated (8) only;
// - each local header agrees with its central entry (name, method) and the
//   entries' data do not overlap;
// - at most `limits.largestEntryCount` entries and
//   `limits.largestTotalSize` bytes announced in all, each entry giving
//   exactly the bytes it announces with the CRC-32 it announces;
// - names are relative paths that mean the same file on Windows and
//   nothing else (checkedEntryPath), each at most once, letter case aside,
//   and no file stands where another entry needs a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inflate.hpp"
#include "result.hpp"

namespace updater {

struct ZipLimits {
  std::size_t largestEntryCount = 65535;
  std::uint64_t largestTotalSize = std::uint64_t{1} << 32;
};

struct ZipEntry {
  std::string path;  // relative, "\"-separated, no trailing separator
  bool folder = false;
  bool deflated = false;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t dataOffset = 0;  // where the entry's data start in the archive
};

// The entries in the archive's order, or the reason the archive is refused.
Result<std::vector<ZipEntry>> readZipDirectory(std::string_view archive, const ZipLimits& limits);

// Writes one entry's contents (of an entry readZipDirectory gave for the
// same archive) to `sink`, checking its size and CRC-32.
Result<void> extractZipEntry(std::string_view archive, const ZipEntry& entry, ByteSink& sink);

// A ZIP entry name as a Windows relative path ("runtime/bin/java.dll"
// gives "runtime\bin\java.dll"; a folder's trailing "/" is dropped), or
// the reason it is refused: empty, not UTF-8, absolute ("/" or "\" first),
// a drive or stream (":"), a backslash, an empty, "." or ".." component, a
// component ending in "." or " " (which Windows drops), a character
// Windows does not allow in names (below U+0020, and <>"|?*), or a device
// name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with or without extension,
// CONIN$, CONOUT$).
Result<std::string> checkedEntryPath(std::string_view name);

// The form of a path under which Windows treats two spellings as one file:
// letters in one case (ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic).
std::string foldedPath(std::string_view path);

}  // namespace updater
