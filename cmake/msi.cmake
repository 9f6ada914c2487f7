# The Windows installer of the product folder, beside the ZIP and from the
# same parts (TOBRILUNEX_PACKAGE_JAR, TOBRILUNEX_PACKAGE_RUNTIME):
#
#   cmake --build --preset windows --target msi
#   -> build/windows/Tobrilunex-1.1.1-windows-x64.msi
#
# Per user (TOBRILUNEX_MSI_SCOPE=perUser, the default) it installs the
# product folder to %LocalAppData%\Programs\<appName> without elevation;
# per machine (perMachine) to %ProgramFiles%\<appName>, for every user, with
# elevation. It adds a Start-menu shortcut, optionally a desktop shortcut
# (TOBRILUNEX_MSI_DESKTOP_SHORTCUT), the document types of
# TOBRILUNEX_MSI_FILE_TYPES and an Add/Remove Programs entry, replaces an
# older version and refuses to replace a newer one. The settings are
# declared and checked in msi_settings.cmake; msi_build.cmake does the work
# at build time, so the runtime folder is read afresh on every build.

# The product's maker and version as the executable states them.
set(msiMakerName "${makerName}")

# Signed when the build signs (cmake/signing.cmake defines the command then):
# the launcher target is signed itself, so the installer holds the signed
# executable, and the installer is signed as the last step of its build.
set(msiSignCommand "")
if(COMMAND tobrilunex_sign_command)
  tobrilunex_sign_command(msiSignCommand INPUT "<file>" OUTPUT "<file>")
endif()

set(msiVersion "${TOBRILUNEX_MSI_VERSION}")
if(msiVersion STREQUAL "")
  set(msiVersion "${productVersion}")
endif()

# Build times come from SOURCE_DATE_EPOCH when it is set at build time, and
# otherwise from the last commit, so that two builds of a commit agree.
set(msiEpoch 1735689600)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                  OUTPUT_VARIABLE commitTime OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(commitTime MATCHES "^[0-9]+$")
    set(msiEpoch "${commitTime}")
  endif()
endif()

# Everything msi_build.cmake reads from the build; the tests start from the
# same file and change single values.
set(msiSettings "${CMAKE_BINARY_DIR}/msi_settings.cmake")
# Values are written as bracket arguments, which take any text as it is.
function(msiSetting out name value)
  string(APPEND ${out} "if(NOT DEFINED ${name})\n  set(${name} [==[${value}]==])\nendif()\n")
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()
# The packaging settings shared with the ZIP (package.cmake): the parts, the
# product's texts and how javaw.exe is branded and signed.
set(settingsText "include([==[${packageSettings}]==])\n")
# The launcher under the product's name (launcher/CMakeLists.txt copies it
# there after the link, and after signing when the build signs).
msiSetting(settingsText launcher "${CMAKE_BINARY_DIR}/launcher/${brandExeName}")
msiSetting(settingsText jar "${TOBRILUNEX_PACKAGE_JAR}")
msiSetting(settingsText runtime "${TOBRILUNEX_PACKAGE_RUNTIME}")
msiSetting(settingsText jarName "${jarName}")
msiSetting(settingsText appName "${appName}")
msiSetting(settingsText makerName "${msiMakerName}")
msiSetting(settingsText msiVersion "${msiVersion}")
# Empty: derived from makerName and appName by the build script.
msiSetting(settingsText upgradeCode "${TOBRILUNEX_MSI_UPGRADE_CODE}")
msiSetting(settingsText scope "${TOBRILUNEX_MSI_SCOPE}")
msiSetting(settingsText fileTypes "${TOBRILUNEX_MSI_FILE_TYPES}")
msiSetting(settingsText desktopShortcut "${TOBRILUNEX_MSI_DESKTOP_SHORTCUT}")
msiSetting(settingsText epoch "${msiEpoch}")
msiSetting(settingsText signCommand "${msiSignCommand}")
msiSetting(settingsText signLauncher OFF)
msiSetting(settingsText work "${CMAKE_BINARY_DIR}/msi")
msiSetting(settingsText output "${CMAKE_BINARY_DIR}/${appName}-${msiVersion}-windows-x64.msi")
file(GENERATE OUTPUT "${msiSettings}" CONTENT "${settingsText}")

add_custom_target(msi
  COMMAND "${CMAKE_COMMAND}" "-Dsettings=${msiSettings}" -P "${CMAKE_CURRENT_LIST_DIR}/msi_build.cmake"
  DEPENDS launcher
  COMMENT "Building ${appName}-${msiVersion}-windows-x64.msi"
  VERBATIM)
# The installer holds javaw.exe branded like the ZIP's, by the build's own tool.
add_dependencies(msi pe_brand_tool)
