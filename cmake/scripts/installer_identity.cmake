# Prints the identities an installer built with the given settings has, as
# one JSON object, without building anything:
#
#   cmake [-DsettingsFile=<build>/packaging/installer.settings.cmake] [-DmakerName=...] [-DappName=...]
#         [-DinstallerVersion=...] [-DupgradeCode=...] [-Dscope=...] [-DfileTypes=...]
#         [-DpackageArchitecture=x64|arm64]
#         -P cmake/scripts/installer_identity.cmake
#   {"upgradeCode": "...", "productCode": "...", "progIds": {".tbx": "Tobrilunex.tbx"}}
#
# A vendor about to rename the product or the maker reads the upgrade code
# the installers had so far here (or with `msiinfo export X.msi Property`)
# and pins it with TOBRILUNEX_MSI_UPGRADE_CODE. The tests ask it for the
# identities of many settings at the cost of none of the builds.

if(DEFINED settingsFile)
  include("${settingsFile}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../rules.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/installer_rules.cmake")
tobrilunex_require(installer_identity.cmake makerName appName installerVersion)
if(NOT DEFINED scope)
  set(scope perUser)
endif()

tobrilunex_installer_upgrade_code(upgradeCode "${upgradeCode}" "${makerName}" "${appName}")
tobrilunex_installer_check_scope("${scope}")
tobrilunex_installer_file_types(type "${fileTypes}" "${appName}")
if(NOT DEFINED packageArchitecture OR "${packageArchitecture}" STREQUAL "")
  set(packageArchitecture x64)
endif()
tobrilunex_installer_platform(platform "${packageArchitecture}")
tobrilunex_installer_identifier_namespace(idNamespace "${upgradeCode}" "${scope}" "${packageArchitecture}")
tobrilunex_installer_product_code(productCode "${idNamespace}" "${installerVersion}")

set(progIds "")
set(separator "")
foreach(extension progId IN ZIP_LISTS typeExtensions typeProgIds)
  tobrilunex_json_string(key "${extension}")
  string(APPEND progIds "${separator}${key}: \"${progId}\"")
  set(separator ", ")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo
  "{\"upgradeCode\": \"${upgradeCode}\", \"productCode\": \"${productCode}\", \"progIds\": {${progIds}}}")
