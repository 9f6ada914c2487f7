# The installer's settings, declared and checked when configuring, before
# project() (as the branding settings are): a bad value stops the
# configuration at once, with a message naming the setting. The installer
# itself is built by cmake/msi.cmake and cmake/msi_build.cmake, which check
# the same rules again on what they are given.

include(${CMAKE_CURRENT_LIST_DIR}/msi_rules.cmake)

# The installer's identity across versions. Empty: derived from makerName
# and appName (see msiUpgradeCode in msi_rules.cmake), the same for every
# version of the product. A vendor who has shipped an installer under
# another code keeps it here, and so does one who renames the product or
# the maker and wants the new name to replace the old installation.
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

msiCheckScope("${TOBRILUNEX_MSI_SCOPE}")
msiCheckBool(TOBRILUNEX_MSI_DESKTOP_SHORTCUT "${TOBRILUNEX_MSI_DESKTOP_SHORTCUT}")
msiUpgradeCode(msiUpgradeCodeChecked "${TOBRILUNEX_MSI_UPGRADE_CODE}" "${makerName}" "${appName}")
msiFileTypes(msiChecked "${TOBRILUNEX_MSI_FILE_TYPES}" "${appName}")
