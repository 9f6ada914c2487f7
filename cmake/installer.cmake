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
# older version and refuses to replace a newer one.
#
# Included by CMakeLists.txt before project(): tobrilunex_installer_settings()
# declares and checks the settings there, so that a bad value stops the
# configuration at once, with a message naming the setting (as the product's
# settings do). tobrilunex_add_installer(), after the ZIP's package.cmake,
# adds the `msi` target; scripts/installer_build.cmake does the work at build
# time, and checks the same rules (packaging/installer_rules.cmake) again on
# what it is given, so the runtime folder is read afresh on every build.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/rules.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packaging/installer_rules.cmake)

macro(tobrilunex_installer_settings)
  # The installer's identity across versions. Empty: derived from makerName
  # and appName (see tobrilunex_installer_upgrade_code in
  # packaging/installer_rules.cmake), the same for every version of the
  # product. A vendor who has shipped an installer under another code keeps
  # it here, and so does one who renames the product or the maker and wants
  # the new name to replace the old installation.
  set(TOBRILUNEX_MSI_UPGRADE_CODE "" CACHE STRING
      "Upgrade code of the installer: one GUID for every version of the product (empty: derived from makerName and appName)")
  set(TOBRILUNEX_MSI_VERSION "" CACHE STRING
      "Version of the installer (major.minor.build); empty: the product's version")
  set(TOBRILUNEX_MSI_SCOPE "perUser" CACHE STRING
      "perUser: install for the user who runs it, without elevation; perMachine: for every user, to Program Files")
  set_property(CACHE TOBRILUNEX_MSI_SCOPE PROPERTY STRINGS perUser perMachine)
  set(TOBRILUNEX_MSI_FILE_TYPES "" CACHE STRING
      "Document types the product opens, as a list of .ext=Description entries (e.g. .tbx=Tobrilunex drawing)")
  option(TOBRILUNEX_MSI_DESKTOP_SHORTCUT "Put a shortcut to the product on the desktop" OFF)
  # Add/Remove Programs' links and contact; empty: not written.
  set(TOBRILUNEX_MSI_ABOUT_URL "" CACHE STRING "The publisher's page, an https:// address (Add/Remove Programs)")
  set(TOBRILUNEX_MSI_HELP_URL "" CACHE STRING "Where users get help, an https:// address (Add/Remove Programs)")
  set(TOBRILUNEX_MSI_UPDATE_URL "" CACHE STRING "Where updates are, an https:// address (Add/Remove Programs)")
  set(TOBRILUNEX_MSI_CONTACT "" CACHE STRING "Whom to contact, a text (Add/Remove Programs)")

  # The installer's version, TOBRILUNEX_MSI_VERSION or else the product's,
  # within Windows Installer's limits; the refusal names the one it came from.
  if(TOBRILUNEX_MSI_VERSION STREQUAL "")
    tobrilunex_check_version(productVersion "${productVersion}" installer)
  else()
    tobrilunex_check_version(TOBRILUNEX_MSI_VERSION "${TOBRILUNEX_MSI_VERSION}" installer)
  endif()
  foreach(_tobrilunexSetting IN LISTS tobrilunexInstallerArpSettings)
    tobrilunex_installer_check_arp(TOBRILUNEX_MSI_${_tobrilunexSetting} "${TOBRILUNEX_MSI_${_tobrilunexSetting}}")
  endforeach()

  # wixl writes the package's tables in Windows-1252: the product's and the
  # maker's names are checked here, before anything is built (the build
  # script checks every file name again). Such a name still makes a working
  # launcher and ZIP, so configuring goes on with a warning that names the
  # setting, and the `msi` target refuses at once instead of building.
  set(tobrilunexInstallerNameProblem "")
  foreach(_tobrilunexSetting IN ITEMS appName makerName)
    tobrilunex_installer_text_problem(_tobrilunexProblem "${${_tobrilunexSetting}}")
    if(NOT _tobrilunexProblem STREQUAL "" AND tobrilunexInstallerNameProblem STREQUAL "")
      set(tobrilunexInstallerNameProblem "${_tobrilunexSetting}: \"${${_tobrilunexSetting}}\": the installer cannot hold "
          "a name with ${_tobrilunexProblem}; the launcher and the ZIP are built, the msi target refuses")
      string(CONCAT tobrilunexInstallerNameProblem ${tobrilunexInstallerNameProblem})
      message(WARNING "${tobrilunexInstallerNameProblem}")
    endif()
  endforeach()
  tobrilunex_installer_check_scope("${TOBRILUNEX_MSI_SCOPE}")
  tobrilunex_installer_check_bool(TOBRILUNEX_MSI_DESKTOP_SHORTCUT "${TOBRILUNEX_MSI_DESKTOP_SHORTCUT}")
  tobrilunex_installer_upgrade_code(_tobrilunexUpgradeCode "${TOBRILUNEX_MSI_UPGRADE_CODE}" "${makerName}"
                                    "${appName}")
  tobrilunex_installer_file_types(_tobrilunexFileTypes "${TOBRILUNEX_MSI_FILE_TYPES}" "${appName}")
endmacro()

# The `msi` target. Everything installer_build.cmake reads from the build
# comes after the packaging settings it shares with the ZIP (package.cmake:
# the parts, the product's texts, how javaw.exe is branded and signed, the
# build time); the tests start from the same file and change single values.
# When the build signs, the launcher target is signed itself, so the
# installer holds the signed executable, and the installer is signed with
# the same command (signCommand) as the last step of its build.
function(tobrilunex_add_installer)
  set(installerVersion "${TOBRILUNEX_MSI_VERSION}")
  set(installerVersionSetting TOBRILUNEX_MSI_VERSION)
  if(installerVersion STREQUAL "")
    set(installerVersion "${productVersion}")
    set(installerVersionSetting productVersion)
  endif()
  tobrilunex_package_file_name(installerFileName "${appName}" "${installerVersion}" "${packageArchitecture}")
  set(installerSettings "${CMAKE_BINARY_DIR}/packaging/installer.settings.cmake")
  set_property(GLOBAL PROPERTY TOBRILUNEX_INSTALLER_SETTINGS "${installerSettings}")
  set_property(GLOBAL PROPERTY TOBRILUNEX_INSTALLER_FILE "${CMAKE_BINARY_DIR}/${installerFileName}.msi")
  set_property(GLOBAL PROPERTY TOBRILUNEX_INSTALLER_VERSION "${installerVersion}")
  get_property(packageSettings GLOBAL PROPERTY TOBRILUNEX_PACKAGE_SETTINGS)
  set(text "")
  tobrilunex_settings_include(text "${packageSettings}")
  tobrilunex_setting(text installerVersion "${installerVersion}")
  tobrilunex_setting(text installerVersionSetting "${installerVersionSetting}")
  # Empty: derived from makerName and appName by the build script.
  tobrilunex_setting(text upgradeCode "${TOBRILUNEX_MSI_UPGRADE_CODE}")
  tobrilunex_setting(text scope "${TOBRILUNEX_MSI_SCOPE}")
  tobrilunex_setting(text fileTypes "${TOBRILUNEX_MSI_FILE_TYPES}")
  tobrilunex_setting(text desktopShortcut "${TOBRILUNEX_MSI_DESKTOP_SHORTCUT}")
  tobrilunex_setting(text aboutUrl "${TOBRILUNEX_MSI_ABOUT_URL}")
  tobrilunex_setting(text helpUrl "${TOBRILUNEX_MSI_HELP_URL}")
  tobrilunex_setting(text updateUrl "${TOBRILUNEX_MSI_UPDATE_URL}")
  tobrilunex_setting(text contact "${TOBRILUNEX_MSI_CONTACT}")
  # The signed updater.exe to install beside the launcher, when the
  # packaging settings name one (empty: none).
  if(NOT DEFINED updaterFile)
    set(updaterFile "")
  endif()
  tobrilunex_setting(text updaterFile "${updaterFile}")
  tobrilunex_setting(text installerWork "${CMAKE_BINARY_DIR}/msi")
  tobrilunex_setting(text installerOutput "${CMAKE_BINARY_DIR}/${installerFileName}.msi")
  tobrilunex_write_settings("${installerSettings}" "${text}")

  if(NOT tobrilunexInstallerNameProblem STREQUAL "")
    add_custom_target(msi
      COMMAND "${CMAKE_COMMAND}" -E echo "${tobrilunexInstallerNameProblem}"
      COMMAND "${CMAKE_COMMAND}" -E false
      VERBATIM)
    return()
  endif()
  add_custom_target(msi
    COMMAND "${CMAKE_COMMAND}" "-DsettingsFile=${installerSettings}"
            -P "${_tobrilunexInstallerDir}/scripts/installer_build.cmake"
    DEPENDS launcher
    COMMENT "Building ${installerFileName}.msi"
    VERBATIM)
  # The installer holds javaw.exe branded like the ZIP's, by the build's own tool.
  add_dependencies(msi pe_brand_tool)
endfunction()
set(_tobrilunexInstallerDir ${CMAKE_CURRENT_LIST_DIR})
