#include "paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace launcher {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST(CleanPath, DrivePaths) {
  const Rows rows = {
      {R"(C:\a\b)", R"(C:\a\b)"},     {"C:/a/b", R"(C:\a\b)"},
      {R"(C:\a\\b\)", R"(C:\a\b)"},   {R"(C:\a\.\b\..\c)", R"(C:\a\c)"},
      {R"(C:\..\..\a)", R"(C:\a)"},   {R"(C:\a\..)", R"(C:\)"},
      {R"(C:\)", R"(C:\)"},           {"C:", "C:."},
      {R"(c:\Lower)", R"(c:\Lower)"}, {R"(C:\a b\c.d\..\e)", R"(C:\a b\e)"},
      {R"(C:\...\x)", R"(C:\...\x)"},
  };
  for (const auto& [path, clean] : rows) EXPECT_EQ(cleanPath(path), clean) << path;
}

TEST(CleanPath, SharesAndDevicePaths) {
  const Rows rows = {
      {R"(\\server\share\a\..\b)", R"(\\server\share\b)"},
      {R"(\\server\share\a\..\..)", R"(\\server\share\)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {"//server/share/x", R"(\\server\share\x)"},
      {R"(\\?\C:\a\..\b)", R"(\\?\C:\b)"},
      {R"(\\?\C:\..)", R"(\\?\C:\)"},
      {R"(\\?\UNC\srv\share\x\..\..)", R"(\\?\UNC\srv\share\)"},
      {R"(\\?\Volume{0b1c}\a\.\b)", R"(\\?\Volume{0b1c}\a\b)"},
      {R"(\\.\pipe\name)", R"(\\.\pipe\name)"},
  };
  for (const auto& [path, clean] : rows) EXPECT_EQ(cleanPath(path), clean) << path;
}

TEST(CleanPath, RootedAndRelativePaths) {
  const Rows rows = {
      {"", "."},
      {".", "."},
      {R"(a\..\..\b)", R"(..\b)"},
      {R"(..\a\..\..)", R"(..\..)"},
      {R"(\a\..\..)", R"(\)"},
      {R"(\\\a)", R"(\a)"},
      {R"(a\.\b\)", R"(a\b)"},
  };
  for (const auto& [path, clean] : rows) EXPECT_EQ(cleanPath(path), clean) << path;
}

TEST(CleanPath, IsIdempotent) {
  const std::vector<std::string> paths = {R"(C:\a\..\b\)", R"(\\s\h\..)", R"(..\x\..\..)", R"(\\?\UNC\s\h\a\.\b)", "C:",
                                          R"(C:a\..\..)",  R"(\\s)",      R"(//s/h//x/./)"};
  for (const std::string& path : paths) EXPECT_EQ(cleanPath(cleanPath(path)), cleanPath(path)) << path;
}

TEST(DirectoryPart, KeepsBareRoots) {
  const Rows rows = {
      {R"(C:\Program Files\Tobrilunex\Tobrilunex.exe)", R"(C:\Program Files\Tobrilunex)"},
      {R"(C:\T.exe)", R"(C:\)"},
      {R"(C:\a\\b\.\T.exe)", R"(C:\a\b)"},
      {R"(\\srv\share\T.exe)", R"(\\srv\share\)"},
      {R"(\\srv\share\apps\T.exe)", R"(\\srv\share\apps)"},
      {R"(\\?\C:\T.exe)", R"(\\?\C:\)"},
      {R"(\\?\UNC\srv\share\d\T.exe)", R"(\\?\UNC\srv\share\d)"},
      {"C:/x/T.exe", R"(C:\x)"},
  };
  for (const auto& [path, folder] : rows) EXPECT_EQ(directoryPart(path), folder) << path;
}

TEST(JoinPath, JoinsAndCleans) {
  EXPECT_EQ(joinPath(R"(C:\)", "runtime", "bin", "javaw.exe"), R"(C:\runtime\bin\javaw.exe)");
  EXPECT_EQ(joinPath(R"(C:\My App)", "app", "builder.jar"), R"(C:\My App\app\builder.jar)");
  EXPECT_EQ(joinPath(R"(\\srv\share\)", "app", "builder.jar"), R"(\\srv\share\app\builder.jar)");
  EXPECT_EQ(joinPath(R"(\\srv\share)", "runtime"), R"(\\srv\share\runtime)");
  EXPECT_EQ(joinPath(R"(\\?\C:\)", "app", ""), R"(\\?\C:\app)");
  EXPECT_EQ(joinPath(R"(C:\a)", R"(..\b)"), R"(C:\b)");
}

TEST(EverydayFinalPath, StripsTheDevicePrefixAndFixesTheDrive) {
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      // final path, path as started, result
      {R"(\\?\C:\Apps\T.exe)", R"(c:\apps\T.exe)", R"(C:\Apps\T.exe)"},
      {R"(\\?\d:\x)", R"(d:\x)", R"(D:\x)"},
      {R"(\\?\UNC\SERVER\Share\d\T.exe)", R"(\\server\share\d\T.exe)", R"(\\server\share\d\T.exe)"},
      {R"(\\?\UNC\SERVER\Share\d\T.exe)", R"(\\?\UNC\server\share\d\T.exe)", R"(\\server\share\d\T.exe)"},
      {R"(\\?\UNC\SERVER\Share\d\T.exe)", R"(\\other\share\T.exe)", R"(\\SERVER\Share\d\T.exe)"},
      {R"(\\?\UNC\SERVER\Share\d\T.exe)", R"(C:\T.exe)", R"(\\SERVER\Share\d\T.exe)"},
      {R"(\\?\Volume{0b1c}\T.exe)", R"(C:\T.exe)", R"(\\?\Volume{0b1c}\T.exe)"},
      {R"(C:\already\T.exe)", R"(C:\already\T.exe)", R"(C:\already\T.exe)"},
  };
  for (const auto& [final, started, everyday] : rows) EXPECT_EQ(everydayFinalPath(final, started), everyday) << final;
}

// The install folder as the launcher finds it, with the system's final-path
// answers faked: `file` for the path as started, `root` for the root of its
// drive (nothing: the lookup fails).
struct DriveCase {
  const char* started;
  std::optional<std::string> file;
  std::optional<std::string> root;
  const char* installFolder;
};

std::string installFolderFor(const DriveCase& row) {
  const std::map<std::string, std::optional<std::string>> answers = {
      {row.started, row.file}, {R"(P:\)", row.root}, {R"(S:\)", row.root}};
  const auto systemFinalPath = [&](std::string_view path) -> std::optional<std::string> {
    const auto answer = answers.find(std::string(path));
    return answer == answers.end() ? std::nullopt : answer->second;
  };
  return directoryPart(resolvedFinalPath(row.started, systemFinalPath).value_or(row.started));
}

TEST(ResolvedFinalPath, KeepsTheDriveLetterOfMappedAndSubstitutedDrives) {
  const std::vector<DriveCase> rows = {
      // P: mapped to \\server\share, to a folder in it, and the product at its root.
      {R"(P:\Apps\Tobrilunex\Tobrilunex.exe)", R"(\\?\UNC\server\share\Apps\Tobrilunex\Tobrilunex.exe)",
       R"(\\?\UNC\server\share\)", R"(P:\Apps\Tobrilunex)"},
      {R"(P:\Tobrilunex\T.exe)", R"(\\?\UNC\server\share\dept\Tobrilunex\T.exe)", R"(\\?\UNC\server\share\dept)",
       R"(P:\Tobrilunex)"},
      {R"(P:\T.exe)", R"(\\?\UNC\server\share\T.exe)", R"(\\?\UNC\server\share\)", R"(P:\)"},
      // S: substituted for a folder; started in other letter case or in
      // device form, the on-disk spelling below the drive.
      {R"(S:\Tobrilunex\T.exe)", R"(\\?\C:\Users\me\Work\Tobrilunex\T.exe)", R"(\\?\C:\Users\me\Work)",
       R"(S:\Tobrilunex)"},
      {R"(s:\tobrilunex\t.exe)", R"(\\?\C:\Users\me\Work\Tobrilunex\T.exe)", R"(\\?\C:\Users\me\Work)",
       R"(S:\Tobrilunex)"},
      {R"(\\?\S:\Tobrilunex\T.exe)", R"(\\?\C:\Work\Tobrilunex\T.exe)", R"(\\?\C:\Work\)", R"(S:\Tobrilunex)"},
      // A link inside the drive that stays on it, and ones that leave it for
      // another volume or another share.
      {R"(P:\Link\T.exe)", R"(\\?\UNC\server\share\Real\T.exe)", R"(\\?\UNC\server\share\)", R"(P:\Real)"},
      {R"(P:\Link\T.exe)", R"(\\?\D:\Real\T.exe)", R"(\\?\UNC\server\share\)", R"(D:\Real)"},
      {R"(P:\Link\T.exe)", R"(\\?\UNC\server\other\Real\T.exe)", R"(\\?\UNC\server\share\)", R"(\\server\other\Real)"},
      {R"(P:\Link\T.exe)", R"(\\?\UNC\elsewhere\share\Real\T.exe)", R"(\\?\UNC\server\share\)",
       R"(\\elsewhere\share\Real)"},
      {R"(S:\Link\T.exe)", R"(\\?\C:\Other\T.exe)", R"(\\?\C:\Work)", R"(C:\Other)"},
      // Names that begin like the root's are not below it.
      {R"(P:\Link\T.exe)", R"(\\?\UNC\server\shareX\Apps\T.exe)", R"(\\?\UNC\server\share\)",
       R"(\\server\shareX\Apps)"},
      {R"(P:\Link\T.exe)", R"(\\?\UNC\server\share\Apps\T.exe)", R"(\\?\UNC\server\shareX\)", R"(\\server\share\Apps)"},
      {R"(S:\Link\T.exe)", R"(\\?\C:\Workshop\T\T.exe)", R"(\\?\C:\Work)", R"(C:\Workshop\T)"},
      // The two answers in different letter case.
      {R"(P:\Apps\T.exe)", R"(\\?\UNC\server\share\Apps\T.exe)", R"(\\?\UNC\SERVER\Share\)", R"(P:\Apps)"},
      {R"(S:\T\T.exe)", R"(\\?\c:\Work\T\T.exe)", R"(\\?\C:\WORK)", R"(S:\T)"},
      // The root cannot be resolved: the file's own final path.
      {R"(P:\Apps\T.exe)", R"(\\?\UNC\server\share\Apps\T.exe)", std::nullopt, R"(\\server\share\Apps)"},
      // The file cannot be resolved: the path as started.
      {R"(P:\Apps\T.exe)", std::nullopt, R"(\\?\UNC\server\share\)", R"(P:\Apps)"},
      // No drive letter to keep: started as a share, or on a plain local
      // drive.
      {R"(\\server\share\Apps\T.exe)", R"(\\?\UNC\SERVER\Share\Apps\T.exe)", R"(\\?\UNC\server\share\)",
       R"(\\server\share\Apps)"},
      {R"(\\?\UNC\server\share\Apps\T.exe)", R"(\\?\UNC\server\share\Apps\T.exe)", R"(\\?\C:\)",
       R"(\\server\share\Apps)"},
      {R"(C:\Program Files\Link\T.exe)", R"(\\?\C:\Program Files\Tobrilunex\T.exe)", std::nullopt,
       R"(C:\Program Files\Tobrilunex)"},
  };
  for (const DriveCase& row : rows) EXPECT_EQ(installFolderFor(row), row.installFolder) << row.started;
}

}  // namespace
}  // namespace launcher
