# The Windows package manager's three manifests (a version manifest, a
# default-locale manifest and an installer manifest, format 1.6.0) for the
# installer and, with TOBRILUNEX_MANIFEST_ZIP_URL set, the portable ZIP:
#
#   cmake --build --preset windows --target manifests
#   -> build/windows/manifests/<id>.yaml, <id>.locale.en-US.yaml, <id>.installer.yaml
#
# tools/manifests/write_manifests.py writes them from the packages
# themselves (the installer's product code, upgrade code, version and
# scope; each package's SHA-256) and from the product settings (name,
# maker, description, legal notice, the Add/Remove Programs links). The
# URLs are where the vendor publishes the packages: the build cannot know
# them, so they are settings: patterns in which {version} and {file} stand for
# each package's version and file name, so that the next release needs no
# new address; the manifests are then submitted as they are. Both installers
# carry the runtime's architecture (packageArchitecture, x64 or arm64).
#
# Included by CMakeLists.txt after the installer (cmake/installer.cmake),
# whose file and links it reads.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/rules.cmake)

set(TOBRILUNEX_MANIFEST_ID "" CACHE STRING
    "The package manager's identifier of the product, Publisher.Product (e.g. AcmeLtd.AcmeStudio)")
set(TOBRILUNEX_MANIFEST_MSI_URL "" CACHE STRING "Where the installer is published, an https:// address")
set(TOBRILUNEX_MANIFEST_ZIP_URL "" CACHE STRING
    "Where the portable ZIP is published, an https:// address (empty: the manifests describe the installer only)")
set(TOBRILUNEX_MANIFEST_LICENSE "Proprietary" CACHE STRING "The licence line of the manifests")

# The identifier's rules (manifest format 1.6.0): two to eight parts
# separated by dots, each 1 to 32 characters, none a blank, a control
# character or one of \ / : * ? " < > |.
function(tobrilunex_check_manifest_id setting value)
  tobrilunex_check_no_control_characters(${setting} "${value}")
  set(part "[^. \t\\\\/:*?\"<>|]")
  if(NOT value MATCHES "^${part}+(\\.${part}+)+$")
    tobrilunex_fail(${setting} "\"${value}\" is not Publisher.Product: parts separated by dots, none empty and "
                    "none holding a blank or one of \\ / : * ? \" < > |")
  endif()
  string(REPLACE "." ";" parts "${value}")
  list(LENGTH parts count)
  if(count GREATER 8)
    tobrilunex_fail(${setting} "\"${value}\" has ${count} parts; an identifier has at most 8")
  endif()
  foreach(piece IN LISTS parts)
    string(LENGTH "${piece}" length)
    if(length GREATER 32)
      tobrilunex_fail(${setting} "\"${value}\": the part \"${piece}\" has ${length} characters; a part has at most 32")
    endif()
  endforeach()
endfunction()

if(NOT TOBRILUNEX_MANIFEST_ID STREQUAL "")
  tobrilunex_check_manifest_id(TOBRILUNEX_MANIFEST_ID "${TOBRILUNEX_MANIFEST_ID}")
endif()
# The addresses are patterns ({version}, {file}: tobrilunex_download_address
# in rules.cmake), made into each package's own address here.
get_property(_tobrilunexInstallerFile GLOBAL PROPERTY TOBRILUNEX_INSTALLER_FILE)
get_property(_tobrilunexInstallerVersion GLOBAL PROPERTY TOBRILUNEX_INSTALLER_VERSION)
get_filename_component(_tobrilunexInstallerName "${_tobrilunexInstallerFile}" NAME)
set(_tobrilunexMsiAddress "")
set(_tobrilunexZipAddress "")
if(NOT TOBRILUNEX_MANIFEST_MSI_URL STREQUAL "")
  tobrilunex_download_address(_tobrilunexMsiAddress TOBRILUNEX_MANIFEST_MSI_URL "${TOBRILUNEX_MANIFEST_MSI_URL}"
                              "${_tobrilunexInstallerVersion}" "${_tobrilunexInstallerName}")
endif()
if(NOT TOBRILUNEX_MANIFEST_ZIP_URL STREQUAL "")
  tobrilunex_download_address(_tobrilunexZipAddress TOBRILUNEX_MANIFEST_ZIP_URL "${TOBRILUNEX_MANIFEST_ZIP_URL}"
                              "${productVersion}" "${brandPackageFileName}.zip")
endif()
tobrilunex_check_no_control_characters(TOBRILUNEX_MANIFEST_LICENSE "${TOBRILUNEX_MANIFEST_LICENSE}")

if(TOBRILUNEX_MANIFEST_ID STREQUAL "" OR TOBRILUNEX_MANIFEST_MSI_URL STREQUAL "")
  add_custom_target(manifests
    COMMAND ${CMAKE_COMMAND} -E echo "The manifests need TOBRILUNEX_MANIFEST_ID (Publisher.Product) and"
            "TOBRILUNEX_MANIFEST_MSI_URL (where the installer is published)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
  return()
endif()

set(_tobrilunexManifestCommand "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/manifests/write_manifests.py"
    --id "${TOBRILUNEX_MANIFEST_ID}" --msi "${_tobrilunexInstallerFile}" --msi-url "${_tobrilunexMsiAddress}"
    --architecture "${packageArchitecture}"
    --name "${appName}" --publisher "${makerName}" --version "${_tobrilunexInstallerVersion}"
    --license "${TOBRILUNEX_MANIFEST_LICENSE}" --short-description "${brandFileDescription}"
    --copyright "${legalNotice}" --launcher "${brandExeName}")
if(NOT TOBRILUNEX_MSI_ABOUT_URL STREQUAL "")
  list(APPEND _tobrilunexManifestCommand --publisher-url "${TOBRILUNEX_MSI_ABOUT_URL}")
endif()
if(NOT TOBRILUNEX_MSI_HELP_URL STREQUAL "")
  list(APPEND _tobrilunexManifestCommand --support-url "${TOBRILUNEX_MSI_HELP_URL}")
endif()
set(_tobrilunexManifestDepends msi)
if(NOT TOBRILUNEX_MANIFEST_ZIP_URL STREQUAL "")
  list(APPEND _tobrilunexManifestCommand --zip "${CMAKE_BINARY_DIR}/${brandPackageFileName}.zip"
       --zip-url "${_tobrilunexZipAddress}")
  list(APPEND _tobrilunexManifestDepends package)
endif()
# The folder holds these three files only: an earlier identifier's go.
add_custom_target(manifests
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${CMAKE_BINARY_DIR}/manifests"
  COMMAND ${_tobrilunexManifestCommand} --out "${CMAKE_BINARY_DIR}/manifests"
  COMMENT "Writing the package manager's manifests of ${TOBRILUNEX_MANIFEST_ID}"
  VERBATIM)
add_dependencies(manifests ${_tobrilunexManifestDepends})
