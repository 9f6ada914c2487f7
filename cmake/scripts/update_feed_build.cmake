# Writes the release's update feed beside its packages, as a script of its
# own (cmake -P), run by the `update_feed` target and after the `package`
# and `msi` targets when the build has update settings (cmake/update.cmake):
#
#   cmake -DsettingsFile=<build>/packaging/update.settings.cmake -P cmake/scripts/update_feed_build.cmake
#
# The feed names each package of this version that lies in the build
# folder: the ZIP (zipOutput) and the installer of the build's scope
# (installerOutput, msi-user or msi-machine), each with its size, SHA-256
# and address (updatePackageUrl with {version} and {file} filled in). It is
# written as zipOutput with .feed in place of .zip ("Acme
# Studio-4.2.0-windows-x64.feed"), which the vendor publishes at
# TOBRILUNEX_UPDATE_URL. The release time is the packages' own (epoch;
# SOURCE_DATE_EPOCH in the environment wins, as for the packages); the feed
# expires updateValidDays later. tools/update_feed/write_feed.py signs,
# verifies and writes it.

if(DEFINED settingsFile)
  include("${settingsFile}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../rules.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/product_parts.cmake")

tobrilunex_require(update_feed_build.cmake updateProduct updateVersion updateArchitecture updateValidDays
                   updatePackageUrl zipOutput installerOutput scope epoch python feedWriter openssl)
tobrilunex_package_time(epoch)

string(REGEX REPLACE "\\.zip$" ".feed" feed "${zipOutput}")
set(packages "")
if(EXISTS "${zipOutput}")
  list(APPEND packages zip)
endif()
if(EXISTS "${installerOutput}")
  if(scope STREQUAL "perMachine")
    list(APPEND packages msi-machine)
  else()
    list(APPEND packages msi-user)
  endif()
endif()
if(packages STREQUAL "")
  file(REMOVE "${feed}")
  message(STATUS "No package of ${updateVersion} is built yet: no update feed")
  return()
endif()

set(arguments --output "${feed}" --product "${updateProduct}" --version "${updateVersion}" --released "${epoch}"
              --valid-days "${updateValidDays}" --openssl "${openssl}")
foreach(kind IN LISTS packages)
  if(kind STREQUAL "zip")
    set(file "${zipOutput}")
  else()
    set(file "${installerOutput}")
  endif()
  # The writer fills in {version} and {file} (percent-encoded).
  list(APPEND arguments --package ${kind} ${updateArchitecture} "${file}" "${updatePackageUrl}")
endforeach()
if(NOT "${updateKey}" STREQUAL "")
  list(APPEND arguments --key "${updateKey}")
else()
  list(APPEND arguments --public-key "${updatePublicKey}")
  foreach(item IN LISTS updateSignCommand)
    list(APPEND arguments "--sign-item=${item}")
  endforeach()
endif()
if(NOT "${updateNextKey}" STREQUAL "")
  list(APPEND arguments --next-key "${updateNextKey}")
endif()
execute_process(COMMAND "${python}" "${feedWriter}" ${arguments} RESULT_VARIABLE result ERROR_VARIABLE problem
                ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "writing the update feed failed: ${problem}")
endif()
message(STATUS "Wrote ${feed}")
