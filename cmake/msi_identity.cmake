# Prints the identities an installer built with the given settings has, as
# one JSON object, without building anything:
#
#   cmake [-Dsettings=<build>/msi_settings.cmake] [-DmakerName=...] [-DappName=...]
#         [-DmsiVersion=...] [-DupgradeCode=...] [-Dscope=...] [-DfileTypes=...]
#         -P cmake/msi_identity.cmake
#   {"upgradeCode": "...", "productCode": "...", "progIds": {".tbx": "Tobrilunex.tbx"}}
#
# A vendor about to rename the product or the maker reads the upgrade code
# the installers had so far here (or with `msiinfo export X.msi Property`)
# and pins it with TOBRILUNEX_MSI_UPGRADE_CODE. The tests ask it for the
# identities of many settings at the cost of none of the builds.

if(DEFINED settings)
  include("${settings}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/escapes.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/msi_rules.cmake")
foreach(variable IN ITEMS makerName appName msiVersion)
  if("${${variable}}" STREQUAL "")
    message(FATAL_ERROR "msi_identity.cmake: ${variable} is not set")
  endif()
endforeach()
if(NOT DEFINED scope)
  set(scope perUser)
endif()

msiUpgradeCode(upgradeCode "${upgradeCode}" "${makerName}" "${appName}")
msiCheckScope("${scope}")
msiFileTypes(type "${fileTypes}" "${appName}")
msiIdentifierNamespace(idNamespace "${upgradeCode}" "${scope}")
msiProductCode(productCode "${idNamespace}" "${msiVersion}")

set(progIds "")
set(separator "")
foreach(extension progId IN ZIP_LISTS typeExtensions typeProgIds)
  brandingJsonString(key "${extension}")
  string(APPEND progIds "${separator}${key}: \"${progId}\"")
  set(separator ", ")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo
  "{\"upgradeCode\": \"${upgradeCode}\", \"productCode\": \"${productCode}\", \"progIds\": {${progIds}}}")
