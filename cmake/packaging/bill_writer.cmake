# The bill of materials beside each package (the ZIP and the installer): a
# CycloneDX document that tools/sbom/write_sbom.py writes from the files as
# they are packed. Included by the packaging scripts and by the configuration
# (cmake/bill_of_materials.cmake), which checks the same settings; needs
# nothing from a configured build. The scripts set:
#
#   sbom            ON: every package gets its bill (TOBRILUNEX_SBOM)
#   sbomExtra       optional: the vendor's fragment of what the build cannot
#                   see, such as the licences of their own code
#                   (TOBRILUNEX_SBOM_EXTRA)
#   sourceUrl       the public address of the launcher's source
#                   (TOBRILUNEX_SOURCE_URL), and sourceCommit its commit
#   compiler        the compiler the launcher was built with, and its version
#   launcherVersion the launcher's file version
#   packageArchitecture  the processor the package is for, x64 or arm64
#                   (x64 when unset), named in the bill
#   python, epoch, appName, productVersion, makerName, runtime, brandRuntime,
#   jar, jarName    as for the packages themselves
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../rules.cmake)

# The bill lies beside its package and is named after the package's whole
# file name: the ZIP and the installer of one version are two subjects with
# two hashes, so each has a bill of its own (X.zip.cdx.json, X.msi.cdx.json).
function(tobrilunex_bill_file out package)
  set(${out} "${package}.cdx.json" PARENT_SCOPE)
endfunction()

# Sets `out` to what is wrong with a bill's settings, naming the setting, or
# to "": the source's address (`url`, TOBRILUNEX_SOURCE_URL) goes into every
# bill, which is published with the package, so it is a URL with a scheme
# and a host, none of the characters a URL cannot carry as they are, and no
# user name or password; the vendor's fragment (`extra`,
# TOBRILUNEX_SBOM_EXTRA) is the absolute path of a file holding a JSON object
# (what the object may set is the writer's to check: write_sbom.py --extra).
#   tobrilunex_bill_settings_problem(<out> <url> <extra>)
function(tobrilunex_bill_settings_problem out url extra)
  set(${out} "" PARENT_SCOPE)
  set(problem "")
  tobrilunex_control_character(code "${url}")
  if(url STREQUAL "")
  elseif(NOT code STREQUAL "")
    set(problem "TOBRILUNEX_SOURCE_URL: \"${url}\" holds the control character ${code}")
  elseif(url MATCHES "[ \"<>\\^`{|}]")
    string(CONCAT problem "TOBRILUNEX_SOURCE_URL: \"${url}\" holds \"${CMAKE_MATCH_0}\", "
                          "which a URL does not carry as it is (write it %-escaped)")
  elseif(NOT url MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]+)")
    string(CONCAT problem "TOBRILUNEX_SOURCE_URL: \"${url}\" is not a URL with a scheme and a host, "
                          "such as https://git.example.com/launcher.git")
  elseif(CMAKE_MATCH_1 MATCHES "@")
    # The address itself is not repeated: what stands before the @ may be a
    # password or a token, and the message goes into build logs.
    string(CONCAT problem "TOBRILUNEX_SOURCE_URL: the address holds a user name or password (before the @): "
                          "the bill of materials is published with every package, so give the source's "
                          "public address without credentials")
  endif()
  if(problem STREQUAL "" AND NOT extra STREQUAL "")
    if(NOT IS_ABSOLUTE "${extra}" OR NOT EXISTS "${extra}" OR IS_DIRECTORY "${extra}")
      string(CONCAT problem "TOBRILUNEX_SBOM_EXTRA: \"${extra}\" is not the absolute path of a file; "
                            "it names the JSON fragment added to every bill of materials")
    else()
      file(READ "${extra}" text)
      string(JSON type ERROR_VARIABLE jsonProblem TYPE "${text}")
      if(NOT type STREQUAL "OBJECT")
        if(NOT jsonProblem)
          set(jsonProblem "it is a JSON ${type}")
        endif()
        set(problem "TOBRILUNEX_SBOM_EXTRA: \"${extra}\" is not a JSON object: ${jsonProblem}")
      endif()
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Writes the bill of `package`, which is written and in place: `launcher` and
# `javaw` are the launcher and the runtime's javaw.exe exactly as the package
# holds them (after signing and branding). The three are positional, not
# keywords: a path may hold ";" (appName may), which cmake_parse_arguments
# would split. Any older bill goes first, so
# with sbom OFF there is none. A bill that cannot be written fails the
# package: the new package (written beside the last good one, which stays)
# is removed too, and nothing is shipped without its bill.
#   tobrilunex_write_bill(<package> <launcher> <javaw>)
function(tobrilunex_write_bill package launcher javaw)
  tobrilunex_bill_file(bill "${package}")
  file(REMOVE "${bill}")
  if(NOT sbom)
    return()
  endif()
  tobrilunex_require(bill_writer.cmake python epoch appName productVersion makerName launcherVersion compiler
                     runtime jar jarName)
  tobrilunex_bill_settings_problem(problem "${sourceUrl}" "${sbomExtra}")
  if(NOT problem STREQUAL "")
    file(REMOVE "${package}")
    message(FATAL_ERROR "${problem}; the new package was removed, as it cannot have its bill (the last good "
                        "package and its bill, if any, are as they were)")
  endif()
  set(branded no)
  if(brandRuntime)
    set(branded yes)
  endif()
  set(architecture x64)
  if(NOT "${packageArchitecture}" STREQUAL "")
    set(architecture "${packageArchitecture}")
  endif()
  # Every value as --option=value: a text that begins with "-" stays a value.
  execute_process(
    COMMAND "${python}" "${_tobrilunexBillWriterDir}/../../tools/sbom/write_sbom.py" "--output=${bill}"
            "--epoch=${epoch}" "--package=${package}" "--product-name=${appName}"
            "--product-version=${productVersion}" "--maker=${makerName}"
            "--launcher=${launcher}" "--launcher-version=${launcherVersion}" "--compiler=${compiler}"
            "--source-url=${sourceUrl}" "--commit=${sourceCommit}"
            "--runtime=${runtime}" "--javaw=${javaw}" "--javaw-branded=${branded}"
            "--jar=${jar}" "--jar-name=${jarName}" "--architecture=${architecture}" "--extra=${sbomExtra}"
    RESULT_VARIABLE result ERROR_VARIABLE problem OUTPUT_QUIET ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT EXISTS "${bill}")
    file(REMOVE "${package}" "${bill}")
    message(FATAL_ERROR "the bill of materials of ${package} could not be written, so the package was "
                        "removed: ${problem} (TOBRILUNEX_SBOM=OFF builds packages without a bill)")
  endif()
endfunction()
set(_tobrilunexBillWriterDir ${CMAKE_CURRENT_LIST_DIR})
