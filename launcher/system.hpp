// The launcher's view of the system: a handful of calls in terms of WTF-8
// text, each reporting failure as a value. Implemented in system_win32.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"

namespace launcher::sys {

// Adds the given flags to the error mode the process started with.
void addErrorModes(unsigned flags);

// The full path of the running executable, however long.
std::optional<std::string> executablePath();

// The final path of an existing file or folder: links and junctions
// followed, on-disk letter case, long names, in everyday form. A path on a
// drive letter keeps its letter when the file lies on that drive, mapped
// network drives and substituted drives included.
std::optional<std::string> finalPath(std::string_view path);

// Whether the file status of `path` can be queried, following links. What
// it names (file or folder) does not matter.
bool canQuery(std::string_view path);

// The process's command line and environment, as the system holds them.
std::string ownCommandLine();
std::vector<std::string> ownEnvironment();

struct ChildProcess {
  std::string application;  // started as given: no search, no extension added
  std::string commandLine;
  std::string workingDirectory;
  std::vector<std::string> environment;
};

// Starts the child with the null device as its standard streams and only
// those three handles inherited, and does not wait for it.
std::optional<Failure> startDetached(const ChildProcess& child);

// The system's message for an error code, or "winapi error #N".
std::string systemMessage(std::uint32_t code);

}  // namespace launcher::sys

namespace launcher {

// Shows a modal error box and returns when the user has closed it. Returns
// false, showing nothing, when the system's message box cannot be had.
bool messageBox(std::string_view title, std::string_view text);

}  // namespace launcher
