#include "zip_reader.hpp"

#include <algorithm>

#include "text.hpp"

namespace updater {

namespace {

constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t endRecordSize = 22;
constexpr std::uint16_t flagEncrypted = 0x0001;
constexpr std::uint16_t flagUtf8 = 0x0800;

// Little-endian reads inside `bytes`, checked by the callers' bounds.
std::uint32_t read16(std::string_view bytes, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(bytes[at])} | std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])}
                                                                   << 8;
}
std::uint32_t read32(std::string_view bytes, std::size_t at) { return read16(bytes, at) | read16(bytes, at + 2) << 16; }

bool isUtf8(std::string_view text) {
  // WTF-8 decoding marks every ill-formed byte with U+FFFD; a lone
  // surrogate is not UTF-8 either.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = launcher::decodeWtf8(text, at);
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (c == launcher::replacementCharacter && text.substr(start, at - start) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isDeviceName(std::string_view component) {
  // The device names hold whether or not an extension follows.
  std::string stem;
  for (const char c : component.substr(0, component.find('.'))) stem += asciiUpper(c);
  // Trailing blanks before the extension do not make it another name.
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$") {
    return true;
  }
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '0' &&
      stem[3] <= '9') {
    return true;
  }
  // COM¹, COM², COM³, LPT¹... are devices too.
  if (stem.size() == 5 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0)) {
    const std::string_view tail = std::string_view(stem).substr(3);
    return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
  }
  return false;
}

char32_t foldedCodePoint(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x137 && (c & 1) != 0) return c - 1;
  if (c >= 0x139 && c <= 0x148 && (c & 1) == 0) return c - 1;
  if (c >= 0x14A && c <= 0x177 && (c & 1) != 0) return c - 1;
  if (c >= 0x179 && c <= 0x17E && (c & 1) == 0) return c - 1;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

}  // namespace

std::string foldedPath(std::string_view path) {
  std::string folded;
  for (std::size_t at = 0; at < path.size();)
    launcher::appendWtf8(folded, foldedCodePoint(launcher::decodeWtf8(path, at)));
  return folded;
}

Result<std::string> checkedEntryPath(std::string_view name) {
  if (name.empty()) return refuse("an entry has an empty name");
  const std::string shown(name.substr(0, 200));
  if (!isUtf8(name)) return refuse("an entry's name is not UTF-8");
  if (name.front() == '/' || name.front() == '\\') return refuse("the entry " + shown + " is an absolute path");
  if (name.back() == '/') name.remove_suffix(1);
  std::string path;
  for (std::size_t start = 0;;) {
    const std::size_t slash = name.find('/', start);
    const std::string_view component = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (component.empty() || component == "." || component == "..") {
      return refuse("the entry " + shown + " has an empty, \".\" or \"..\" component");
    }
    for (const char c : component) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\\') return refuse("the entry " + shown + " holds a backslash");
      if (c == ':') return refuse("the entry " + shown + " names a drive or a stream");
      if (byte < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
        return refuse("the entry " + shown + " holds a character Windows does not allow in names");
      }
    }
    if (component.back() == '.' || component.back() == ' ') {
      return refuse("the entry " + shown + " has a component ending in \".\" or a blank");
    }
    if (isDeviceName(component)) return refuse("the entry " + shown + " names a device");
    if (!path.empty()) path += '\\';
    path += component;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return path;
}

Result<std::vector<ZipEntry>> readZipDirectory(std::string_view archive, const ZipLimits& limits) {
  // The end record: at the end, after at most its comment; the last one
  // whose comment length reaches exactly to the end.
  if (archive.size() < endRecordSize) return refuse("the package is not a ZIP archive");
  std::size_t end = std::string_view::npos;
  for (std::size_t at = archive.size() - endRecordSize;; --at) {
    if (read32(archive, at) == endSignature && at + endRecordSize + read16(archive, at + 20) == archive.size()) {
      end = at;
      break;
    }
    if (at == 0 || archive.size() - at >= endRecordSize + 0xFFFF) break;
  }
  if (end == std::string_view::npos) return refuse("the package is not a ZIP archive");
  const std::uint32_t diskEntries = read16(archive, end + 8);
  const std::uint32_t entryCount = read16(archive, end + 10);
  const std::uint32_t directorySize = read32(archive, end + 12);
  const std::uint32_t directoryOffset = read32(archive, end + 16);
  if (read16(archive, end + 4) != 0 || read16(archive, end + 6) != 0 || diskEntries != entryCount) {
    return refuse("the package spans several disks");
  }
  if (entryCount == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
    return refuse("the package is a ZIP64 archive, which is not read here");
  }
  if (entryCount > limits.largestEntryCount) return refuse("the package has too many entries");
  if (std::uint64_t{directoryOffset} + directorySize != end) {
    return refuse("the package's central directory is not where its end record says");
  }

  std::vector<ZipEntry> entries;
  entries.reserve(entryCount);
  // Each entry's data range, to check that no two overlap.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  ranges.reserve(entryCount);
  // Folded names with a mark, "\F" a file, "\D" a folder, and the entry's
  // index.
  std::vector<std::pair<std::string, std::size_t>> names;
  names.reserve(entryCount);
  std::uint64_t total = 0;
  std::size_t at = directoryOffset;
  for (std::uint32_t index = 0; index < entryCount; ++index) {
    if (end - at < centralHeaderSize || read32(archive, at) != centralSignature) {
      return refuse("the package's central directory is damaged");
    }
    const std::uint32_t flags = read16(archive, at + 8);
    const std::uint32_t method = read16(archive, at + 10);
    ZipEntry entry;
    entry.crc32 = read32(archive, at + 16);
    entry.compressedSize = read32(archive, at + 20);
    entry.size = read32(archive, at + 24);
    const std::uint32_t nameLength = read16(archive, at + 28);
    const std::uint32_t extraLength = read16(archive, at + 30);
    const std::uint32_t commentLength = read16(archive, at + 32);
    const std::uint32_t localOffset = read32(archive, at + 42);
    const std::size_t recordSize = centralHeaderSize + nameLength + extraLength + commentLength;
    if (end - at < recordSize) return refuse("the package's central directory is damaged");
    const std::string_view rawName = archive.substr(at + centralHeaderSize, nameLength);
    at += recordSize;

    if ((flags & flagEncrypted) != 0) return refuse("the package holds an encrypted entry");
    if (method != 0 && method != 8) return refuse("the package uses a compression method other than deflate");
    if (entry.compressedSize == 0xFFFFFFFF || entry.size == 0xFFFFFFFF || localOffset == 0xFFFFFFFF) {
      return refuse("the package is a ZIP64 archive, which is not read here");
    }
    // Names outside ASCII must say that they are UTF-8.
    const bool ascii = std::all_of(rawName.begin(), rawName.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii && (flags & flagUtf8) == 0) return refuse("an entry's name is not marked as UTF-8");
    Result<std::string> path = checkedEntryPath(rawName);
    if (!path) return refuse(path.reason());
    entry.path = std::move(*path);
    entry.folder = rawName.back() == '/';
    entry.deflated = method == 8;
    if (entry.folder && entry.size != 0) return refuse("the folder entry " + entry.path + " has contents");
    if (method == 0 && entry.compressedSize != entry.size) {
      return refuse("the stored entry " + entry.path + " has two different sizes");
    }
    total += entry.size;
    if (total > limits.largestTotalSize) return refuse("the package unpacks to more than its limit");

    // The local header: the same name and method, the data after it.
    if (localOffset > directoryOffset || directoryOffset - localOffset < localHeaderSize ||
        read32(archive, localOffset) != localSignature) {
      return refuse("the local header of " + entry.path + " is damaged");
    }
    const std::uint32_t localNameLength = read16(archive, localOffset + 26);
    const std::uint32_t localExtraLength = read16(archive, localOffset + 28);
    entry.dataOffset = std::uint64_t{localOffset} + localHeaderSize + localNameLength + localExtraLength;
    if (entry.dataOffset + entry.compressedSize > directoryOffset) {
      return refuse("the data of " + entry.path + " run past the central directory");
    }
    if (read16(archive, localOffset + 8) != method ||
        archive.substr(localOffset + localHeaderSize, localNameLength) != rawName) {
      return refuse("the local header of " + entry.path + " does not match the central directory");
    }
    ranges.emplace_back(localOffset, entry.dataOffset + entry.compressedSize);
    names.emplace_back(foldedPath(entry.path) + '\\' + (entry.folder ? 'D' : 'F'), entries.size());
    entries.push_back(std::move(entry));
  }
  if (at != end) return refuse("the package's central directory is damaged");

  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) return refuse("the package's entries overlap");
  }
  // Sorted, two entries of one name are neighbours ("a\D", "a\F"), unless
  // entries below that name lie between them, which the next check refuses.
  std::sort(names.begin(), names.end());
  for (std::size_t i = 1; i < names.size(); ++i) {
    const std::string& previous = names[i - 1].first;
    const std::string& current = names[i].first;
    if (previous.compare(0, previous.size() - 2, current, 0, current.size() - 2) == 0 &&
        previous.size() == current.size()) {
      return refuse("the package names " + entries[names[i].second].path + " twice");
    }
  }
  // No file stands where an entry needs a folder: the entries below a
  // file's name would follow it in the sorted list.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i].first;
    if (name.back() != 'F') continue;
    const std::string_view prefix(name.data(), name.size() - 1);  // "a\b\"
    const auto below =
        std::lower_bound(names.begin(), names.end(), std::make_pair(std::string(prefix), std::size_t{0}));
    for (auto it = below; it != names.end() && std::string_view(it->first).substr(0, prefix.size()) == prefix; ++it) {
      if (it->first.size() > prefix.size() + 1) {
        return refuse("the package has a file " + entries[names[i].second].path + " with entries below it");
      }
    }
  }
  return entries;
}

namespace {

// Passes the bytes on, keeping their CRC-32.
class CheckingSink final : public ByteSink {
 public:
  explicit CheckingSink(ByteSink& next) : next_(next) {}
  bool write(const std::uint8_t* bytes, std::size_t count) override {
    crc_ = crc32(bytes, count, crc_);
    return next_.write(bytes, count);
  }
  std::uint32_t crc() const { return crc_; }

 private:
  ByteSink& next_;
  std::uint32_t crc_ = 0;
};

}  // namespace

Result<void> extractZipEntry(std::string_view archive, const ZipEntry& entry, ByteSink& sink) {
  if (entry.dataOffset > archive.size() || archive.size() - entry.dataOffset < entry.compressedSize) {
    return refuse("the entry " + entry.path + " lies outside the package");
  }
  const std::string_view data = archive.substr(entry.dataOffset, entry.compressedSize);
  CheckingSink checking(sink);
  std::uint64_t written = 0;
  if (entry.deflated) {
    Result<std::uint64_t> inflated = inflate(data, entry.size, checking);
    if (!inflated) return refuse("the entry " + entry.path + " cannot be unpacked: " + inflated.reason());
    written = *inflated;
  } else {
    if (!data.empty() && !checking.write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())) {
      return refuse("the unpacked data of " + entry.path + " could not be written");
    }
    written = data.size();
  }
  if (written != entry.size) return refuse("the entry " + entry.path + " is shorter than announced");
  if (checking.crc() != entry.crc32) return refuse("the entry " + entry.path + " fails its CRC-32 check");
  return {};
}

}  // namespace updater
