// What the launcher starts: the fixed layout of the install folder and the
// child's argument list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// Runtime options, always before the archive.
inline constexpr std::string_view initialHeapOption = "-Xms64m";
inline constexpr std::string_view maximumHeapOption = "-Xmx1024m";
inline constexpr std::string_view encodingOption = "-Dfile.encoding=UTF-8";
inline constexpr std::string_view archiveOption = "-jar";

// The system's limit for a command line, its terminating zero included.
inline constexpr std::size_t commandLineLimit = 32767;

// Error-mode flags the launcher adds to those it inherited: no critical-error
// box, no fault box, no box for a file that cannot be opened. The child
// inherits them.
inline constexpr unsigned quietErrorModes = 0x0001 | 0x0002 | 0x8000;

std::string runtimePathIn(std::string_view installFolder);
std::string archivePathIn(std::string_view installFolder, std::string_view jarName);

// The runtime, the options, the archive, then every argument the launcher
// received after its own name, unchanged and in order.
std::vector<std::string> childArguments(std::string_view runtimePath, std::string_view archivePath,
                                        const std::vector<std::string>& ownArguments);

// The texts of the error dialogs.
inline constexpr std::string_view noProgramFolderText = "Cannot find the program folder.";
inline constexpr std::string_view noRuntimeText =
    "The 'runtime' folder is missing.\n\n"
    "Please install the program again, or extract the whole ZIP file to a folder first.";
inline constexpr std::string_view noArchiveText =
    "The 'app' folder is missing.\n\n"
    "Please install the program again, or extract the whole ZIP file to a folder first.";
inline constexpr std::string_view startFailedText = "Could not start the program:\n";

}  // namespace launcher
