/*
 * Builds the runtime and archive paths under the install folder, and the child's argument list
 * that carries both.
 */
#include "launch_plan.hpp"

#include "paths.hpp"

namespace launcher {

std::string runtimePathIn(std::string_view installFolder) {
  return joinPath(installFolder, "runtime", "bin", "javaw.exe");
}

std::string archivePathIn(std::string_view installFolder, std::string_view jarName) {
  return joinPath(installFolder, "app", jarName);
}

std::vector<std::string> childArguments(std::string_view runtimePath, std::string_view archivePath,
                                        const std::vector<std::string>& ownArguments) {
  std::vector<std::string> arguments{std::string(runtimePath),       std::string(initialHeapOption),
                                     std::string(maximumHeapOption), std::string(encodingOption),
                                     std::string(archiveOption),     std::string(archivePath)};
  // Element 0, the launcher's own name, is left out. A blank command line splits into an empty
  // list, where begin() + 1 would already be past the end.
  if (ownArguments.size() > 1) arguments.insert(arguments.end(), ownArguments.begin() + 1, ownArguments.end());
  return arguments;
}

}  // namespace launcher
