// Lexical path handling.
//
// The input, split at its first zero byte, gives a path and a second part.
// For the path:
//  - cleaning is idempotent, writes only backslashes and keeps the volume
//    name as it was (a relative path never becomes a drive or device path);
//  - a rooted path never climbs above its volume root: the result starts
//    with the same volume and a separator, and holds no ".." element;
//  - the directory part and a joined path are clean and keep the volume.
// The final-path form never fails, whatever the system reports.
// Keeping the drive letter (the second part split again at a zero: the
// system's final path of the file, then of its drive's root): the answer is
// the file's everyday final path, or what follows a whole-element prefix of
// it under the started drive's root, and that prefix, given as the root's
// final path, gives the same answer.
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "paths.hpp"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string backslashed(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string volumeOf(std::string_view path) { return backslashed(path.substr(0, launcher::volumeNameLength(path))); }

bool isClean(const std::string& path) {
  return path.find('/') == std::string::npos && launcher::cleanPath(path) == path;
}

bool holdsElement(std::string_view path, std::string_view element) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == element)
      return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher;
  const std::string_view input = fuzz::bytes(data, size);
  const std::size_t zero = input.find('\0');
  const std::string_view path = input.substr(0, zero);
  const std::string_view second = zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);

  const std::string volume = volumeOf(path);
  const std::string clean = cleanPath(path);
  FUZZ_CHECK(isClean(clean));
  FUZZ_CHECK(volumeOf(clean) == volume);
  if (path.size() > volume.size() && isSeparator(path[volume.size()])) {
    FUZZ_CHECK(clean.compare(0, volume.size() + 1, volume + '\\') == 0);
    FUZZ_CHECK(!holdsElement(std::string_view(clean).substr(volume.size() + 1), ".."));
  }

  const std::string folder = directoryPart(path);
  FUZZ_CHECK(isClean(folder));
  FUZZ_CHECK(volumeOf(folder) == volume);

  const std::string joined = joinPath(path, second, "bin", "javaw.exe");
  FUZZ_CHECK(isClean(joined));

  const std::string everyday = everydayFinalPath(path, second);
  const bool deviceDrive = path.size() >= 6 && path.substr(0, 4) == R"(\\?\)" && path[5] == ':' &&
                           ((path[4] >= 'a' && path[4] <= 'z') || (path[4] >= 'A' && path[4] <= 'Z'));
  if (deviceDrive) {
    FUZZ_CHECK(everyday.size() == path.size() - 4 && everyday[0] >= 'A' && everyday[0] <= 'Z');
  }

  const std::size_t split = second.find('\0');
  const std::string_view fileAnswer = second.substr(0, split);
  const std::string_view rootAnswer = split == std::string_view::npos ? std::string_view{} : second.substr(split + 1);
  const auto systemFinalPath = [&](std::string_view asked) -> std::optional<std::string> {
    return std::string(asked == path ? fileAnswer : rootAnswer);
  };
  const std::string resolved = everydayFinalPath(fileAnswer, path);
  const std::optional<std::string> kept = resolvedFinalPath(path, systemFinalPath);
  FUZZ_CHECK(kept.has_value());
  if (*kept != resolved) {
    const std::string driveRoot = driveRootToKeep(path, resolved);
    FUZZ_CHECK(!driveRoot.empty() && kept->compare(0, driveRoot.size(), driveRoot) == 0);
    const std::string_view rest = std::string_view(*kept).substr(driveRoot.size());
    FUZZ_CHECK(resolved.size() >= rest.size() &&
               resolved.compare(resolved.size() - rest.size(), rest.size(), rest.data(), rest.size()) == 0);
    const std::string_view matched = std::string_view(resolved).substr(0, resolved.size() - rest.size());
    FUZZ_CHECK(volumeNameLength(matched) > 0);
    FUZZ_CHECK(rest.empty() || isSeparator(matched.back()));
    FUZZ_CHECK(underDriveRoot(resolved, driveRoot, matched) == *kept);
  }
  return 0;
}
