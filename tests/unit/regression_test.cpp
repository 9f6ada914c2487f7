// Inputs the fuzz targets (tests/fuzz) once found failing, kept here so that
// the fault stays fixed without running the fuzzers. Each row names what
// went wrong before the fix.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "paths.hpp"

namespace launcher {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The directory part was the volume followed by the rest cleaned on its
// own, and a rest that starts with two separators read as a share of its
// own: the doubled separators stayed and ".." stopped at the wrong root.
TEST(Regression, DirectoryPartCleansTheWholePath) {
  const Rows rows = {
      {R"(C:\\srv\share\..\T.exe)", R"(C:\srv)"},
      {"//\xA9///\xA9/", "\\\\\xA9\\\\\xA9"},  // was "\\\xA9\\\\\xA9\": not clean
      {R"(\\?\C:\\??\x\..\T.exe)", R"(\\?\C:\??)"},
  };
  for (const auto& [path, folder] : rows) {
    EXPECT_EQ(directoryPart(path), folder) << path;
    EXPECT_EQ(cleanPath(folder), folder) << path;
  }
}

// A relative path whose ".." left a drive-like element in front became that
// drive ("C:" then cleaned to "C:.", so cleaning was not idempotent), and a
// rooted one could become a device path.
TEST(Regression, CleaningGivesNoPathANewVolume) {
  const Rows rows = {
      {".//./B:", R"(.\B:)"},
      {R"(a\..\C:\x)", R"(.\C:\x)"},
      {R"(\a\..\??\C:\x)", R"(\.\??\C:\x)"},
  };
  for (const auto& [path, clean] : rows) {
    EXPECT_EQ(cleanPath(path), clean) << path;
    EXPECT_EQ(cleanPath(clean), clean) << path;
    EXPECT_EQ(volumeNameLength(clean), 0u) << path;
  }
}

// A drive whose final path was a bare volume ("C:") held a drive-relative
// answer on it ("C:a"), and that answer moved to the started drive as
// "S:\a".
TEST(Regression, OnlyWholeElementsFollowTheDrivesRoot) {
  EXPECT_EQ(underDriveRoot(R"(C:a\x)", R"(S:\)", "C:"), R"(C:a\x)");
  EXPECT_EQ(underDriveRoot(R"(C:\a\x)", R"(S:\)", "C:"), R"(S:\a\x)");
}

}  // namespace
}  // namespace launcher
