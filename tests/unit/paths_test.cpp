#include "paths.hpp"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace launcher
