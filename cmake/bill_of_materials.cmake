# The bill of materials that every package gets beside it
# (packaging/bill_writer.cmake writes it when the package is made):
#
#   build/windows/Tobrilunex-1.1.1-windows-x64.zip.cdx.json
#   build/windows/Tobrilunex-1.1.1-windows-x64.msi.cdx.json
#
# Included by CMakeLists.txt before project(): tobrilunex_bill_settings()
# declares and checks the settings there, so that a bad value stops the
# configuration at once. tobrilunex_bill_package_settings(), from
# package.cmake, adds what the packaging scripts need to their settings
# file: the settings, the commit the source is at and the compiler.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/rules.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packaging/bill_writer.cmake)

macro(tobrilunex_bill_settings)
  option(TOBRILUNEX_SBOM "Write a CycloneDX bill of materials beside the ZIP and the installer" ON)
  set(TOBRILUNEX_SOURCE_URL "" CACHE STRING
      "Public address of the launcher's source, named in the bill of materials (empty: unknown)")
  set(TOBRILUNEX_SBOM_EXTRA "" CACHE FILEPATH
      "JSON fragment added to every bill of materials: licences and components the build cannot see")
  tobrilunex_bill_settings_problem(_tobrilunexBillProblem "${TOBRILUNEX_SOURCE_URL}" "${TOBRILUNEX_SBOM_EXTRA}")
  if(NOT _tobrilunexBillProblem STREQUAL "")
    message(FATAL_ERROR "${_tobrilunexBillProblem}")
  endif()
endmacro()

# Appends the bill's settings to the settings text `textVariable`.
function(tobrilunex_bill_package_settings textVariable)
  tobrilunex_source_commit(commit "${PROJECT_SOURCE_DIR}")
  # The compiler by its name and version, never by where it lies on this
  # machine: two build machines with the same toolchain write the same bill.
  get_filename_component(compilerName "${CMAKE_CXX_COMPILER}" NAME)
  set(text "${${textVariable}}")
  tobrilunex_setting(text sbom "${TOBRILUNEX_SBOM}")
  tobrilunex_setting(text sbomExtra "${TOBRILUNEX_SBOM_EXTRA}")
  tobrilunex_setting(text sourceUrl "${TOBRILUNEX_SOURCE_URL}")
  tobrilunex_setting(text sourceCommit "${commit}")
  tobrilunex_setting(text compiler "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (${compilerName})")
  tobrilunex_setting(text launcherVersion "${brandFileVersion}")
  set(${textVariable} "${text}" PARENT_SCOPE)
endfunction()
