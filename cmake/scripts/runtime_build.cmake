# Links the product's Java runtime from the vendor's Windows JDK into the
# runtime folder the packages hold, as a script of its own (cmake -P), so
# that the build's `runtime_image` target and the tests run the very same
# steps:
#
#   cmake -DsettingsFile=<build>/packaging/runtime.settings.cmake [-Dvar=value ...]
#         -P cmake/scripts/runtime_build.cmake
#
# The settings file (written by cmake/runtime.cmake when configuring)
# includes the installer's and the ZIP's; a -D on the command line wins.
#
#   python, linkTool   the interpreter and tools/runtime_link/link_runtime.py
#   runtimeJdk         the Windows JDK, a folder or its .zip (only read)
#   jar                the application archive, for jdeps when no modules are listed
#   runtimeModules, runtimeAddModules   the module settings, comma-separated
#   runtimeJlink       the jlink chosen when configuring (empty: chosen again)
#   runtime            the runtime folder to make (the packages' runtime)
#   runtimeStamp       the digest of the inputs of the runtime there
#   runtimeSummary     what was linked (key=value lines)
#   runtimeLock        held while linking (below)
#
# The link is skipped when the stamp matches the inputs. A refused or failed
# link fails the build and leaves no runtime folder; the packages of the last
# good build stay as they were (a package is replaced only by a whole one).

if(DEFINED settingsFile)
  include("${settingsFile}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../rules.cmake")

tobrilunex_require(runtime_build.cmake python linkTool runtimeJdk runtime runtimeStamp runtimeSummary
                   runtimeLock)

# `package` and `msi` both depend on the one target that runs this script,
# but a Makefile build given both goals with -j runs it once for each, side
# by side: the second waits here for the first, then finds the stamp up to
# date. The lock is released when this process ends, however it ends.
file(LOCK "${runtimeLock}" GUARD PROCESS)

# The values go as --option=value, so that one starting with "-" stays a value.
set(command "${python}" "${linkTool}" link "--jdk=${runtimeJdk}" "--output=${runtime}" "--stamp=${runtimeStamp}"
            "--summary=${runtimeSummary}" "--modules=${runtimeModules}" "--add-modules=${runtimeAddModules}")
if(NOT "${jar}" STREQUAL "")
  list(APPEND command "--jar=${jar}")
endif()
if(NOT "${runtimeJlink}" STREQUAL "")
  list(APPEND command "--jlink=${runtimeJlink}")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE result ERROR_VARIABLE problem ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  string(REGEX REPLACE "^link_runtime: " "" problem "${problem}")
  message(FATAL_ERROR "linking the Java runtime failed: ${problem}")
endif()
