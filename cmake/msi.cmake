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

set(msiVersion "${TOBRILUNEX_MSI_VERSION}")
if(msiVersion STREQUAL "")
  set(msiVersion "${productVersion}")
endif()

# Everything msi_build.cmake reads from the build, after the packaging
# settings it shares with the ZIP (package.cmake: the parts, the product's
# texts, how javaw.exe is branded and signed, the build time); the tests
# start from the same file and change single values. When the build signs,
# the launcher target is signed itself, so the installer holds the signed
# executable, and the installer is signed with the same command
# (signCommand) as the last step of its build.
set(msiSettings "${CMAKE_BINARY_DIR}/msi_settings.cmake")
set(settingsText "include([==[${packageSettings}]==])\n")
packageSetting(settingsText msiVersion "${msiVersion}")
# Empty: derived from makerName and appName by the build script.
packageSetting(settingsText upgradeCode "${TOBRILUNEX_MSI_UPGRADE_CODE}")
packageSetting(settingsText scope "${TOBRILUNEX_MSI_SCOPE}")
packageSetting(settingsText fileTypes "${TOBRILUNEX_MSI_FILE_TYPES}")
packageSetting(settingsText desktopShortcut "${TOBRILUNEX_MSI_DESKTOP_SHORTCUT}")
packageSetting(settingsText signLauncher OFF)
packageSetting(settingsText work "${CMAKE_BINARY_DIR}/msi")
packageSetting(settingsText output "${CMAKE_BINARY_DIR}/${appName}-${msiVersion}-windows-x64.msi")
file(GENERATE OUTPUT "${msiSettings}" CONTENT "${settingsText}")

add_custom_target(msi
  COMMAND "${CMAKE_COMMAND}" "-Dsettings=${msiSettings}" -P "${CMAKE_CURRENT_LIST_DIR}/msi_build.cmake"
  DEPENDS launcher
  COMMENT "Building ${appName}-${msiVersion}-windows-x64.msi"
  VERBATIM)
# The installer holds javaw.exe branded like the ZIP's, by the build's own tool.
add_dependencies(msi pe_brand_tool)
