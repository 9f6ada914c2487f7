# Packs the product folder into the distributable ZIP, as a script of its own
# (cmake -P), so that the build's `package` target and the tests run the very
# same steps:
#
#   cmake -DsettingsFile=<build>/packaging/zip.settings.cmake [-Dvar=value ...]
#         -P cmake/scripts/zip_build.cmake
#
# The settings file (written by cmake/package.cmake when configuring) gives every
# variable its value from the build; a -D on the command line wins.
#
#   launcher         the built launcher executable (under the product's name)
#   updaterFile      updater.exe, packed beside it (empty: none)
#   jar, runtime     the application archive and the Java runtime folder
#   jarName          the archive's name in the app folder
#   packageFolder    the one folder at the top of the ZIP
#   brandRuntime, peBrandProgram, appName, makerName, legalNotice,
#   fileDescription, productVersion, signCommand
#                    how javaw.exe is branded and signed
#                    (packaging/runtime_program.cmake)
#   epoch            the entries' time (seconds since 1970); SOURCE_DATE_EPOCH
#                    in the environment wins
#   python           the Python interpreter that writes the ZIP
#                    (tools/pack_zip/pack_zip.py)
#   zipWork          a folder of the script's own (emptied first); its
#                    cmake.lock is held while packing
#   zipOutput        the ZIP to write
#   sbom, ...        its bill of materials, zipOutput.cdx.json beside it
#                    (packaging/bill_writer.cmake)
#
# The same inputs give the same bytes: the entries are in byte order of
# their names, every entry has the time `epoch` and fixed attributes, and
# nothing of the build machine (owner, permissions, access times) goes in.
# The inputs are read where they are: only the branded javaw.exe is written
# (into the work folder), and nothing is written into the runtime folder.
#
# A package is replaced, never lost: the new ZIP and its bill are written in
# the work folder and moved into place only when both are complete (the
# launcher and javaw.exe signed and their signatures checked, the ZIP
# written, its bill written), the ZIP first and then its bill. A pack that
# fails or is refused at any step leaves the ZIP and the bill of the last
# good one as they were. Two packs at once with one work folder (two builds
# in one build folder) take turns: the second waits for the first.

if(DEFINED settingsFile)
  include("${settingsFile}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../rules.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/product_parts.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/runtime_program.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/bill_writer.cmake")

tobrilunex_require(zip_build.cmake launcher jarName packageFolder appName makerName productVersion epoch python
                   zipWork zipOutput)

# Two builds in one build folder share the work folder and the ZIP: the
# second waits here for the first. The lock (zipWork/cmake.lock) is
# released when this process ends, however it ends.
file(MAKE_DIRECTORY "${zipWork}")
file(LOCK "${zipWork}" DIRECTORY GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(STATUS "Another build is packing with ${zipWork}: waiting for it to finish")
  file(LOCK "${zipWork}" DIRECTORY GUARD PROCESS)
endif()

tobrilunex_package_time(epoch)
tobrilunex_check_product_parts("${jar}" "${runtime}" "${jarName}")

# The work folder emptied, its lock aside.
file(GLOB leftovers LIST_DIRECTORIES true "${zipWork}/*")
list(REMOVE_ITEM leftovers "${zipWork}/cmake.lock")
if(leftovers)
  file(REMOVE_RECURSE ${leftovers})
endif()
set(program "${zipWork}/javaw.exe")
tobrilunex_prepare_runtime_program("${program}")

get_filename_component(launcherName "${launcher}" NAME)
# updater.exe beside the launcher, when the build has update settings.
set(updaterEntry "")
if(NOT "${updaterFile}" STREQUAL "")
  set(updaterEntry --file "${packageFolder}/updater.exe" "${updaterFile}")
endif()
# The new ZIP under its own name (the bill names the file it describes), in
# a folder of the work folder's.
get_filename_component(packageName "${zipOutput}" NAME)
set(partial "${zipWork}/ready/${packageName}")
file(MAKE_DIRECTORY "${zipWork}/ready")
execute_process(
  COMMAND "${python}" "${CMAKE_CURRENT_LIST_DIR}/../../tools/pack_zip/pack_zip.py" --output "${partial}" --epoch "${epoch}"
          --file "${packageFolder}/${launcherName}" "${launcher}"
          --file "${packageFolder}/app/${jarName}" "${jar}"
          --tree "${packageFolder}/runtime" "${runtime}"
          --file "${packageFolder}/runtime/bin/javaw.exe" "${program}"
          ${updaterEntry}
  RESULT_VARIABLE result ERROR_VARIABLE problem)
if(NOT result EQUAL 0)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "writing the ZIP failed: ${problem}")
endif()
tobrilunex_write_bill("${partial}" "${launcher}" "${program}")

# Into place: each by a rename, so that a reader sees the old file or the
# new one, never a part of one. A work folder on another file system than
# the ZIP's folder (a -DzipOutput of one's own) is copied beside it first.
function(_tobrilunex_move_into_place from to)
  file(RENAME "${from}" "${to}" RESULT moved)
  if(NOT moved EQUAL 0)
    file(COPY_FILE "${from}" "${to}.partial" RESULT copied)
    if(NOT copied EQUAL 0)
      file(REMOVE "${to}.partial")
      message(FATAL_ERROR "${to} could not be written (${copied}); the last good package is kept")
    endif()
    file(RENAME "${to}.partial" "${to}")
    file(REMOVE "${from}")
  endif()
endfunction()
tobrilunex_bill_file(bill "${zipOutput}")
tobrilunex_bill_file(readyBill "${partial}")
get_filename_component(outputFolder "${zipOutput}" DIRECTORY)
file(MAKE_DIRECTORY "${outputFolder}")
_tobrilunex_move_into_place("${partial}" "${zipOutput}")
if(EXISTS "${readyBill}")
  _tobrilunex_move_into_place("${readyBill}" "${bill}")
else()
  # Built without a bill (TOBRILUNEX_SBOM=OFF): an older one describes another ZIP.
  file(REMOVE "${bill}")
endif()
message(STATUS "Packed ${zipOutput}")
