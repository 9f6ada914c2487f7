#include "launch_plan.hpp"

#include <gtest/gtest.h>

#include "command_line.hpp"

namespace launcher {
namespace {

using Arguments = std::vector<std::string>;

TEST(LaunchPlan, LayoutPaths) {
  EXPECT_EQ(runtimePathIn(R"(C:\Program Files\Tobrilunex)"), R"(C:\Program Files\Tobrilunex\runtime\bin\javaw.exe)");
  EXPECT_EQ(runtimePathIn(R"(C:\)"), R"(C:\runtime\bin\javaw.exe)");
  EXPECT_EQ(archivePathIn(R"(\\srv\share\)", "builder.jar"), R"(\\srv\share\app\builder.jar)");
  EXPECT_EQ(archivePathIn(R"(D:\T)", "other.jar"), R"(D:\T\app\other.jar)");
}

TEST(LaunchPlan, ChildArgumentsDropTheLaunchersOwnName) {
  const Arguments fixed = {"R", "-Xms64m", "-Xmx1024m", "-Dfile.encoding=UTF-8", "-jar", "A"};
  EXPECT_EQ(childArguments("R", "A", {}), fixed);
  EXPECT_EQ(childArguments("R", "A", {"T.exe"}), fixed);
  Arguments forwarded = fixed;
  forwarded.insert(forwarded.end(), {"x y", "", "-jar", "\"q\""});
  EXPECT_EQ(childArguments("R", "A", {"T.exe", "x y", "", "-jar", "\"q\""}), forwarded);
}

TEST(LaunchPlan, CommandLineFromAFolderWithSpaces) {
  const std::string folder = R"(C:\My Apps\T)";
  const std::vector<std::string> own = splitCommandLine(R"("C:\My Apps\T\T.exe" "a b" c\ "")", "");
  EXPECT_EQ(joinCommandLine(childArguments(runtimePathIn(folder), archivePathIn(folder, "builder.jar"), own)),
            R"("C:\My Apps\T\runtime\bin\javaw.exe" -Xms64m -Xmx1024m -Dfile.encoding=UTF-8 -jar )"
            R"("C:\My Apps\T\app\builder.jar" "a b" c\ "")");
}

}  // namespace
}  // namespace launcher
