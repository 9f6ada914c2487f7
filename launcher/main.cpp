// Tobrilunex: starts the Java application of the folder it lives in.
//
// The whole run is the one procedure below: find the install folder, check
// that the runtime and the archive are there, start the runtime on the
// archive, and exit at once. Every failure is one error dialog, then exit
// status 1; status 2 means even the dialog could not be shown.

#include <optional>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "command_line.hpp"
#include "environment.hpp"
#include "failure.hpp"
#include "launch_plan.hpp"
#include "paths.hpp"
#include "system.hpp"
#include "win32.hpp"

namespace {

int reportFailure(std::string_view text) { return launcher::messageBox(launcher::appName, text) ? 1 : 2; }

int launch() {
  using namespace launcher;

  // Keep the system's own error boxes (no disk in drive, faulting program,
  // file not found) away from the user, here and in the Java application.
  sys::addErrorModes(quietErrorModes);

  const std::optional<std::string> executable = sys::executablePath();
  if (!executable) return reportFailure(noProgramFolderText);

  // The install folder is where the executable really lives, even when it
  // was started through a link; if the links cannot be followed, the path as
  // started will do.
  const std::string resolved = sys::finalPath(*executable).value_or(*executable);
  const std::string installFolder = directoryPart(resolved);

  const std::string runtimePath = runtimePathIn(installFolder);
  const std::string archivePath = archivePathIn(installFolder, jarName);
  if (!sys::canQuery(runtimePath)) return reportFailure(noRuntimeText);
  if (!sys::canQuery(archivePath)) return reportFailure(noArchiveText);

  const std::vector<std::string> ownArguments = splitCommandLine(sys::ownCommandLine(), *executable);
  const sys::ChildProcess child{
      runtimePath,
      joinCommandLine(childArguments(runtimePath, archivePath, ownArguments)),
      installFolder,
      childEnvironment(sys::ownEnvironment()),
  };
  if (const std::optional<Failure> failure = sys::startDetached(child)) {
    std::string text(startFailedText);
    text += reasonText(*failure, sys::systemMessage(failure->code));
    return reportFailure(text);
  }
  return 0;
}

}  // namespace

// The system starts the process here, with no C runtime before or after:
// the run's status is the process's exit status.
extern "C" [[noreturn]] void launcherEntry() { ExitProcess(static_cast<UINT>(launch())); }
