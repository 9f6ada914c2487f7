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
#   zipWork          a folder of the script's own (emptied first)
#   zipOutput        the ZIP to write
#   sbom, ...        its bill of materials, zipOutput.cdx.json beside it
#                    (packaging/bill_writer.cmake)
#
# The same inputs give the same bytes: the entries are in byte order of
# their names, every entry has the time `epoch` and fixed attributes, and
# nothing of the build machine (owner, permissions, access times) goes in.
# The inputs are read where they are: only the branded javaw.exe is written
# (into the work folder), and nothing is written into the runtime folder.

if(DEFINED settingsFile)
  include("${settingsFile}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../rules.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/product_parts.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/runtime_program.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/bill_writer.cmake")

tobrilunex_require(zip_build.cmake launcher jarName packageFolder appName makerName productVersion epoch python
                   zipWork zipOutput)

# A refused pack leaves no ZIP behind that could be shipped by mistake: an
# earlier one goes first (with its bill), and the new one is moved into place
# only when whole.
tobrilunex_bill_file(bill "${zipOutput}")
file(REMOVE "${zipOutput}" "${bill}")

tobrilunex_package_time(epoch)
tobrilunex_check_product_parts("${jar}" "${runtime}" "${jarName}")

file(REMOVE_RECURSE "${zipWork}")
file(MAKE_DIRECTORY "${zipWork}")
set(program "${zipWork}/javaw.exe")
tobrilunex_prepare_runtime_program("${program}")

get_filename_component(launcherName "${launcher}" NAME)
# updater.exe beside the launcher, when the build has update settings.
set(updaterEntry "")
if(NOT "${updaterFile}" STREQUAL "")
  set(updaterEntry --file "${packageFolder}/updater.exe" "${updaterFile}")
endif()
set(partial "${zipWork}/package.zip")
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
file(RENAME "${partial}" "${zipOutput}")
tobrilunex_write_bill("${zipOutput}" "${launcher}" "${program}")
message(STATUS "Packed ${zipOutput}")
