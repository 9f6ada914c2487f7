# Builds the Windows installer of a product folder with wixl, as a script of
# its own (cmake -P), so that the build's `msi` target and the
# tests run the very same steps:
#
#   cmake -DsettingsFile=<build>/packaging/installer.settings.cmake [-Dvar=value ...]
#         -P cmake/scripts/installer_build.cmake
#
# The settings file (written by cmake/installer.cmake when configuring) gives every
# variable below its value from the build; a -D on the command line wins.
#
#   launcher      the built launcher executable
#   updaterFile   updater.exe, installed beside it (empty: none)
#   jar, runtime  the application archive and the Java runtime folder
#   jarName       the archive's name in the app folder
#   appName, makerName, installerVersion (major.minor.build)
#   installerVersionSetting  the setting installerVersion came from
#                 (TOBRILUNEX_MSI_VERSION or productVersion), for refusals
#   upgradeCode   TOBRILUNEX_MSI_UPGRADE_CODE; empty: derived from makerName
#                 and appName (packaging/installer_rules.cmake)
#   scope         perUser or perMachine (TOBRILUNEX_MSI_SCOPE)
#   fileTypes     the document types, a list of .ext=Description entries
#                 (TOBRILUNEX_MSI_FILE_TYPES)
#   desktopShortcut  ON: a shortcut on the desktop too
#   aboutUrl, helpUrl, updateUrl, contact  Add/Remove Programs' links and
#                 contact (TOBRILUNEX_MSI_ABOUT_URL, ...); empty: not written
#   peBrandProgram   reads each program's and library's version resource
#                 for the File table (tools/pe_brand)
#   epoch         the build time (seconds since 1970); SOURCE_DATE_EPOCH in
#                 the environment wins
#   signCommand   optional: the command that signs a file in place, with
#                 "<file>" standing for the file's path; run on the finished
#                 installer last, and with signLauncher ON on the staged
#                 launcher before it is packed (not needed when the build
#                 signs the launcher itself)
#   installerWork    a folder of the script's own (emptied first)
#   installerOutput  the installer to write
#   sbom, ...        its bill of materials, installerOutput.cdx.json beside
#                    it (packaging/bill_writer.cmake)
#
# The same inputs give the same bytes: every identifier is derived from the
# upgrade code, the scope and the inputs, every time from `epoch` (wixl takes the
# summary's times from the clock, so it runs under faketime, and the
# cabinet's times from the files, so they are set first), and wixl's random
# package code is replaced afterwards with msibuild.

if(DEFINED settingsFile)
  include("${settingsFile}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../rules.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/product_parts.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/runtime_program.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/installer_rules.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../packaging/bill_writer.cmake")

tobrilunex_require(installer_build.cmake launcher jarName appName makerName installerVersion scope epoch
                   installerWork installerOutput)
set(work "${installerWork}")
set(output "${installerOutput}")

# Never leave an installer of an earlier run where this one belongs: it is
# written in the work folder and moved into place only when complete. Its
# bill goes with it.
tobrilunex_bill_file(bill "${output}")
file(REMOVE "${output}" "${bill}")

# --- Settings ----------------------------------------------------------------
if(installerVersionSetting STREQUAL "")
  set(installerVersionSetting TOBRILUNEX_MSI_VERSION)
endif()
tobrilunex_check_version(${installerVersionSetting} "${installerVersion}" installer)
tobrilunex_installer_upgrade_code(upgradeCode "${upgradeCode}" "${makerName}" "${appName}")
tobrilunex_installer_check_scope("${scope}")
tobrilunex_installer_check_bool(TOBRILUNEX_MSI_DESKTOP_SHORTCUT "${desktopShortcut}")
tobrilunex_installer_file_types(type "${fileTypes}" "${appName}")
# Add/Remove Programs' values, in the order of tobrilunexInstallerArpSettings.
set(arpVariables aboutUrl helpUrl updateUrl contact)
foreach(setting variable IN ZIP_LISTS tobrilunexInstallerArpSettings arpVariables)
  tobrilunex_installer_check_arp(TOBRILUNEX_MSI_${setting} "${${variable}}")
endforeach()
# Every identifier of the package below is derived in this namespace.
tobrilunex_installer_identifier_namespace(idNamespace "${upgradeCode}" "${scope}")
tobrilunex_package_time(epoch)
tobrilunex_check_product_parts("${jar}" "${runtime}" "${jarName}")

foreach(tool IN ITEMS wixl msibuild faketime touch)
  find_program(${tool}Program ${tool})
  if(NOT ${tool}Program)
    message(FATAL_ERROR "${tool} is needed to build the installer (Debian packages wixl, msitools, faketime)")
  endif()
endforeach()

tobrilunex_installer_check_text("${appName}" "the product name appName")
tobrilunex_installer_check_text("${makerName}" "the maker's name")
tobrilunex_installer_check_text("${jarName}" "the archive name jarName")

# --- The product folder, staged ---------------------------------------------
# javaw.exe is the one the ZIP holds too: branded and signed as the product's
# (packaging/runtime_program.cmake).
get_filename_component(launcherName "${launcher}" NAME)
set(stage "${work}/stage")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${stage}/app" "${stage}/runtime")
file(COPY "${launcher}" DESTINATION "${stage}")
file(COPY_FILE "${jar}" "${stage}/app/${jarName}")
file(COPY "${runtime}/" DESTINATION "${stage}/runtime")
tobrilunex_prepare_runtime_program("${work}/javaw.exe")
file(RENAME "${work}/javaw.exe" "${stage}/runtime/bin/javaw.exe")

if(signLauncher AND NOT "${signCommand}" STREQUAL "")
  tobrilunex_sign_file("${stage}/${launcherName}")
endif()

# --- Harvesting ----------------------------------------------------------------
# Each file is a component of its own, keyed by the file; identifiers and
# component GUIDs are derived from the path inside the product folder, so
# they stay the same from build to build and from version to version.
# Folders are made for the files they hold: an empty folder is not
# installed (a folder of its own to create would be left behind by Wine's
# uninstall, together with every folder above it).

function(_tobrilunex_path_id out kind path)
  string(SHA1 hash "${path}")
  string(SUBSTRING "${hash}" 0 32 hash)
  set(${out} "${kind}_${hash}" PARENT_SCOPE)
endfunction()

set(componentRefs "")
# Appends the Directory/Component elements of the folder `path` (relative to
# the stage) to `out`, with `indent` in front of each line.
function(_tobrilunex_harvest_folder out path indent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${stage}/${path}" "${stage}/${path}/*")
  list(SORT children)
  set(xml "")
  foreach(child IN LISTS children)
    set(relative "${path}/${child}")
    tobrilunex_installer_check_text("${relative}" "a file name in the product folder")
    tobrilunex_xml_text(name "${child}")
    if(IS_DIRECTORY "${stage}/${relative}")
      _tobrilunex_harvest_folder(inner "${relative}" "${indent}  ")
      _tobrilunex_folder_element(element "${relative}" "${inner}" "${indent}")
      string(APPEND xml "${element}")
    else()
      _tobrilunex_path_id(fileId file "${relative}")
      _tobrilunex_path_id(componentId comp "${relative}")
      string(UUID guid NAMESPACE "${idNamespace}" NAME "component ${relative}" TYPE SHA1 UPPER)
      tobrilunex_xml_text(source "stage/${relative}")
      string(APPEND xml "${indent}<Component Id=\"${componentId}\" Guid=\"${guid}\" Win64=\"yes\">"
                        "<File Id=\"${fileId}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"yes\"/></Component>\n")
      string(APPEND componentRefs "      <ComponentRef Id=\"${componentId}\"/>\n")
    endif()
  endforeach()
  set(${out} "${xml}" PARENT_SCOPE)
  set(componentRefs "${componentRefs}" PARENT_SCOPE)
endfunction()

# The Directory element of the folder `path` around `inner`, with a
# component of its own that removes the folder on uninstall when it is
# empty (Windows Installer leaves folders in the profile otherwise).
function(_tobrilunex_folder_element out path inner indent)
  get_filename_component(name "${path}" NAME)
  tobrilunex_xml_text(name "${name}")
  _tobrilunex_path_id(directoryId dir "${path}")
  _tobrilunex_path_id(componentId fold "${path}")
  string(UUID guid NAMESPACE "${idNamespace}" NAME "folder ${path}" TYPE SHA1 UPPER)
  string(CONCAT element "${indent}<Directory Id=\"${directoryId}\" Name=\"${name}\">\n"
             "${indent}  <Component Id=\"${componentId}\" Guid=\"${guid}\" Win64=\"yes\">"
             "<RemoveFolder Id=\"remove_${directoryId}\" On=\"uninstall\"/></Component>\n"
             "${inner}${indent}</Directory>\n")
  set(${out} "${element}" PARENT_SCOPE)
  string(APPEND componentRefs "      <ComponentRef Id=\"${componentId}\"/>\n")
  set(componentRefs "${componentRefs}" PARENT_SCOPE)
endfunction()

# --- Scope ---------------------------------------------------------------------
# What the scope changes in the one template: the package element, the root
# of the install folder (%LocalAppData%\Programs per user, Program Files per
# machine), and with it how deep the install folder is nested.
if(scope STREQUAL "perMachine")
  set(installerScopeName "per-machine")
  string(CONCAT installerPackage
    "    <!-- For every user of the machine (ALLUSERS=1): installing asks for\n"
    "         elevation, as the summary says; the launcher still runs asInvoker. -->\n"
    "    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\" InstallPrivileges=\"elevated\"")
  string(CONCAT installerRootComment
    "    <!-- Per machine, Windows Installer makes ProgramMenuFolder and\n"
    "         DesktopFolder the all-users Start menu and desktop. -->\n")
  set(installerRootOpen "      <Directory Id=\"ProgramFiles64Folder\">\n")
  set(installerRootClose "")
  set(installerRootComponentRefs "")
  set(installerIndent "")
else()
  set(installerScopeName "per-user")
  string(CONCAT installerPackage
    "    <!-- Per user, without elevation, as the launcher itself runs (asInvoker). -->\n"
    "    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perUser\"")
  set(installerRootComment "")
  # Each folder in the user's profile has a component that removes it on
  # uninstall when it is empty (Programs may hold others).
  string(CONCAT installerRootOpen
    "      <Directory Id=\"LocalAppDataFolder\">\n"
    "        <Directory Id=\"UserProgramsFolder\" Name=\"Programs\">\n"
    "          <!-- Each folder in the user's profile has a component that removes\n"
    "               it on uninstall when it is empty (Programs may hold others). -->\n"
    "          <Component Id=\"UserProgramsFolderComponent\" Guid=\"@userProgramsGuid@\" Win64=\"yes\">\n"
    "            <RemoveFolder Id=\"RemoveUserProgramsFolder\" On=\"uninstall\"/>\n"
    "          </Component>\n")
  set(installerRootClose "        </Directory>\n")
  set(installerRootComponentRefs "      <ComponentRef Id=\"UserProgramsFolderComponent\"/>\n")
  set(installerIndent "  ")
endif()
# The install folder's children are indented as the template nests them.
set(treeIndent "          ${installerIndent}")
set(harvestedTree "")
foreach(top IN ITEMS app runtime)
  _tobrilunex_harvest_folder(inner "${top}" "${treeIndent}  ")
  _tobrilunex_folder_element(element "${top}" "${inner}" "${treeIndent}")
  string(APPEND harvestedTree "${element}")
endforeach()
# updater.exe beside the launcher, when the build has update settings
# (updaterFile): a component of its own, keyed by the file, as the
# harvested files are.
if(NOT "${updaterFile}" STREQUAL "")
  file(COPY_FILE "${updaterFile}" "${stage}/updater.exe")
  _tobrilunex_path_id(fileId file "updater.exe")
  _tobrilunex_path_id(componentId comp "updater.exe")
  string(UUID guid NAMESPACE "${idNamespace}" NAME "component updater.exe" TYPE SHA1 UPPER)
  string(APPEND harvestedTree "${treeIndent}<Component Id=\"${componentId}\" Guid=\"${guid}\" Win64=\"yes\">"
                              "<File Id=\"${fileId}\" Name=\"updater.exe\" Source=\"stage/updater.exe\" KeyPath=\"yes\"/>"
                              "</Component>\n")
  string(APPEND componentRefs "      <ComponentRef Id=\"${componentId}\"/>\n")
endif()

# --- Identifiers ---------------------------------------------------------------
tobrilunex_installer_product_code(productCode "${idNamespace}" "${installerVersion}")
string(UUID launcherComponentGuid NAMESPACE "${idNamespace}" NAME "component ${launcherName}" TYPE SHA1 UPPER)
string(UUID userProgramsGuid NAMESPACE "${idNamespace}" NAME "folder Programs" TYPE SHA1 UPPER)
string(UUID installFolderGuid NAMESPACE "${idNamespace}" NAME "folder ." TYPE SHA1 UPPER)
tobrilunex_xml_text(installerProductName "${appName}")
tobrilunex_xml_text(installerMakerName "${makerName}")
tobrilunex_xml_text(installerLauncherName "${launcherName}")
# The launch condition's message is a formatted text.
tobrilunex_installer_formatted_text(downgradeMessage "A newer version of ${appName} is already installed.")
tobrilunex_xml_text(installerDowngradeMessage "${downgradeMessage}")

# Where the install folder is kept, in the package's scope: HKCU per user,
# HKLM per machine. One key for every version, so that repair, uninstall
# and the next version find the folder the first installation went to.
if(scope STREQUAL "perMachine")
  set(installerScopeRoot HKLM)
else()
  set(installerScopeRoot HKCU)
endif()
tobrilunex_installer_formatted_text(folderKey "Software\\${makerName}\\${appName}")
tobrilunex_xml_text(installerFolderKey "${folderKey}")

# Add/Remove Programs' links and contact: a property each, only when set.
set(installerArpProperties "")
foreach(property variable IN ZIP_LISTS tobrilunexInstallerArpProperties arpVariables)
  if(NOT "${${variable}}" STREQUAL "")
    tobrilunex_xml_text(value "${${variable}}")
    string(APPEND installerArpProperties "    <Property Id=\"${property}\" Value=\"${value}\"/>\n")
  endif()
endforeach()

# --- Shortcuts and document types ---------------------------------------------
# Optional parts of the launcher's component: they are installed and removed
# with the launcher. Each is written with its own indentation and line end,
# so that a package without them is the same text as before they existed.
set(componentIndent "${treeIndent}  ")
set(installerDesktopFolder "")
set(installerDesktopShortcut "")
if(desktopShortcut)
  # The user's desktop per user, the common desktop per machine: Windows
  # Installer resolves DesktopFolder by the package's scope.
  set(installerDesktopFolder "      <Directory Id=\"DesktopFolder\"/>\n")
  string(CONCAT installerDesktopShortcut
    "${componentIndent}<Shortcut Id=\"DesktopShortcut\" Directory=\"DesktopFolder\" Name=\"${installerProductName}\"\n"
    "${componentIndent}          Description=\"${installerProductName}\" Target=\"[#LauncherFile]\" WorkingDirectory=\"INSTALLDIR\"\n"
    "${componentIndent}          Icon=\"ProductIcon.exe\" IconIndex=\"0\"/>\n")
endif()

# Each document type is registered in the package's scope, where the shell
# reads it merged into HKEY_CLASSES_ROOT. The values are written to the root
# HKCR, which Windows Installer places by the scope itself: under
# HKCU\Software\Classes per user, HKLM\Software\Classes per machine (Wine's
# msiexec always takes HKLM, and Wine's HKCR is that key alone: HKCU's
# classes would never be read there). For each type:
#   .ext                        (default) = ProgId
#   .ext\OpenWithProgids         ProgId = ""   (the "Open with" list)
#   ProgId                      (default) = the description
#   ProgId\DefaultIcon          (default) = <install folder>\<appName>.exe,0
#   ProgId\shell\open\command   (default) = "<install folder>\<appName>.exe" "%1"
# Uninstalling removes these values, and with them every key they leave
# empty; an .ext key that holds values of other programs stays.
set(installerFileTypeValues "")
function(_tobrilunex_registry_value key name value)
  string(SHA1 id "${key}\\${name}")
  string(SUBSTRING "${id}" 0 32 id)
  tobrilunex_installer_formatted_text(key "${key}")
  tobrilunex_xml_text(key "${key}")
  tobrilunex_xml_text(name "${name}")
  tobrilunex_xml_text(value "${value}")
  set(nameAttribute "")
  if(NOT name STREQUAL "")
    set(nameAttribute " Name=\"${name}\"")
  endif()
  string(APPEND installerFileTypeValues
    "${componentIndent}<RegistryValue Id=\"reg_${id}\" Root=\"HKCR\" Key=\"${key}\"${nameAttribute}"
    " Type=\"string\" Value=\"${value}\"/>\n")
  set(installerFileTypeValues "${installerFileTypeValues}" PARENT_SCOPE)
endfunction()
foreach(extension description progId IN ZIP_LISTS typeExtensions typeDescriptions typeProgIds)
  tobrilunex_installer_formatted_text(descriptionValue "${description}")
  _tobrilunex_registry_value("${extension}" "" "${progId}")
  _tobrilunex_registry_value("${extension}\\OpenWithProgids" "${progId}" "")
  _tobrilunex_registry_value("${progId}" "" "${descriptionValue}")
  _tobrilunex_registry_value("${progId}\\DefaultIcon" "" "[#LauncherFile],0")
  _tobrilunex_registry_value("${progId}\\shell\\open\\command" "" "\"[#LauncherFile]\" \"%1\"")
endforeach()

string(CONFIGURE "${installerRootOpen}" installerRootOpen @ONLY)
# The source is hashed into the package code below: any change of its
# text, comments included, changes every installer's bytes.
configure_file("${CMAKE_CURRENT_LIST_DIR}/../templates/installer.wxs.in" "${work}/product.wxs" @ONLY)

# The package code tells one package from another: it is derived from the
# source and from every file that goes in.
file(GLOB_RECURSE stagedFiles RELATIVE "${stage}" "${stage}/*")
list(SORT stagedFiles)
file(SHA256 "${work}/product.wxs" packageDigest)
foreach(file IN LISTS stagedFiles)
  file(SHA256 "${stage}/${file}" digest)
  string(APPEND packageDigest " ${file} ${digest}")
endforeach()
string(UUID packageCode NAMESPACE "${idNamespace}" NAME "package ${packageDigest}" TYPE SHA1 UPPER)

# --- Packing -------------------------------------------------------------------
file(GLOB_RECURSE stagedPaths LIST_DIRECTORIES true "${stage}/*")
execute_process(COMMAND "${touchProgram}" -h -d "@${epoch}" "${stage}" ${stagedPaths} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not set the times of the staged files")
endif()

set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP buildTime "%Y-%m-%d %H:%M:%S" UTC)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${faketimeProgram}" -f "${buildTime}"
          "${wixlProgram}" --arch x64 -o product.msi product.wxs
  WORKING_DIRECTORY "${work}"
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
# wixl warns about every attribute it does not know; only its errors matter.
string(REGEX REPLACE "[^\n]*GLib-GObject-WARNING[^\n]*\n?" "" log "${log}")
string(STRIP "${log}" log)
if(NOT result EQUAL 0 OR NOT EXISTS "${work}/product.msi")
  message(FATAL_ERROR "wixl could not build the installer from ${work}/product.wxs:\n${log}")
endif()
# wixl leaves the File table's Version and Language empty: each program's
# and library's own version resource fills them, so that Windows
# Installer's file-versioning rules (repair, reinstall, an upgrade) treat
# them as the versioned files they are. A file without a version resource
# stays unversioned.
if("${peBrandProgram}" STREQUAL "" OR NOT EXISTS "${peBrandProgram}")
  message(FATAL_ERROR "the tool pe_brand, which reads the programs' versions, was not built (\"${peBrandProgram}\"): "
                      "build the msi target, which builds it first")
endif()
set(versionQueries "")
foreach(file IN LISTS stagedFiles)
  if(NOT file MATCHES "\\.([Ee][Xx][Ee]|[Dd][Ll][Ll])$")
    continue()
  endif()
  execute_process(COMMAND "${peBrandProgram}" version "${stage}/${file}" RESULT_VARIABLE result
                  OUTPUT_VARIABLE versionInfo ERROR_VARIABLE problem ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    # Not a program or library that can be read (a runtime may hold a file
    # named .dll that is none): Windows Installer treats it as the
    # unversioned file it is, and it is packed all the same.
    message(STATUS "${file} has no version that can be read (${problem}); it is packed as an unversioned file")
    continue()
  endif()
  if(NOT versionInfo MATCHES "fileVersion=([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)")
    continue()
  endif()
  set(fileVersion "${CMAKE_MATCH_1}")
  set(fileLanguage "")
  if(versionInfo MATCHES "language=([0-9]+)")
    set(fileLanguage "${CMAKE_MATCH_1}")
  endif()
  if(file STREQUAL launcherName)
    set(fileId LauncherFile)
  else()
    _tobrilunex_path_id(fileId file "${file}")
  endif()
  list(APPEND versionQueries -q
       "UPDATE `File` SET `Version` = '${fileVersion}', `Language` = '${fileLanguage}' WHERE `File` = '${fileId}'")
endforeach()
if(NOT versionQueries STREQUAL "")
  execute_process(COMMAND "${msibuildProgram}" product.msi ${versionQueries} WORKING_DIRECTORY "${work}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msibuild could not fill the File table's versions:\n${log}")
  endif()
endif()
execute_process(COMMAND "${msibuildProgram}" product.msi -s "${appName}" "${makerName}" "x64;1033" "{${packageCode}}"
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msibuild could not set the installer's package code")
endif()

if(NOT "${signCommand}" STREQUAL "")
  tobrilunex_sign_file("${work}/product.msi")
endif()
file(RENAME "${work}/product.msi" "${output}")

# --- Bill of materials ------------------------------------------------------------
# Beside the installer, of the files as it holds them: the staged launcher
# (signed when signLauncher is on) and javaw.exe (packaging/bill_writer.cmake).
tobrilunex_write_bill("${output}" "${stage}/${launcherName}" "${stage}/runtime/bin/javaw.exe")
