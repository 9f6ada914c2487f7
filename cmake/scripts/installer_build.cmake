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
#                 installer last (the launcher comes signed: the build signs
#                 its own target before this script runs)
#   packageArchitecture  x64 (when unset) or arm64: the runtime's
#                 architecture, which the package's platform and product
#                 code follow
#   updaterFile   optional: the signed updater.exe, installed beside the
#                 launcher; empty: none
#   python        runs the package check (tools/msi_check) and the bill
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

# The installer and its bill are written in the work folder and moved into
# place only when both are complete and checked: a build that fails on the
# way leaves the last good installer and bill as they were. Two builds into
# one output at once (the same build folder twice) take turns: the second
# waits here until the first has ended, however it ended, and then builds
# afresh. The lock is the work folder's own (cmake.lock in it), which stays.
get_filename_component(outputName "${output}" NAME)
file(MAKE_DIRECTORY "${work}")
file(LOCK "${work}" DIRECTORY GUARD PROCESS RESULT_VARIABLE lockResult)
if(NOT lockResult STREQUAL "0")
  message(FATAL_ERROR "could not take the lock of ${work}, which keeps two builds of ${output} apart: "
                      "${lockResult}")
endif()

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
if(NOT DEFINED packageArchitecture OR "${packageArchitecture}" STREQUAL "")
  set(packageArchitecture x64)
endif()
tobrilunex_installer_identifier_namespace(idNamespace "${upgradeCode}" "${scope}" "${packageArchitecture}")
tobrilunex_package_time(epoch)
tobrilunex_check_product_parts("${jar}" "${runtime}" "${jarName}")

foreach(tool IN ITEMS wixl msibuild faketime touch)
  find_program(${tool}Program ${tool})
  if(NOT ${tool}Program)
    message(FATAL_ERROR "${tool} is needed to build the installer (Debian packages wixl, msitools, faketime)")
  endif()
endforeach()

if(NOT DEFINED packageArchitecture OR "${packageArchitecture}" STREQUAL "")
  set(packageArchitecture x64)
endif()
tobrilunex_installer_platform(installerPlatform "${packageArchitecture}")
if(NOT DEFINED updaterFile)
  set(updaterFile "")
endif()
if(NOT updaterFile STREQUAL "" AND NOT EXISTS "${updaterFile}")
  message(FATAL_ERROR "the updater ${updaterFile} (updaterFile) does not exist")
endif()

tobrilunex_installer_check_text("${appName}" "the product name appName")
tobrilunex_installer_check_text("${makerName}" "the maker's name")
tobrilunex_installer_check_text("${jarName}" "the archive name jarName")

# --- The product folder, staged ---------------------------------------------
# javaw.exe is the one the ZIP holds too: branded and signed as the product's
# (packaging/runtime_program.cmake).
get_filename_component(launcherName "${launcher}" NAME)
set(stage "${work}/stage")
# The work folder is emptied but for its lock.
file(GLOB workEntries LIST_DIRECTORIES true "${work}/*")
list(REMOVE_ITEM workEntries "${work}/cmake.lock")
if(NOT workEntries STREQUAL "")
  file(REMOVE_RECURSE ${workEntries})
endif()
file(MAKE_DIRECTORY "${stage}/app" "${stage}/runtime")
file(COPY "${launcher}" DESTINATION "${stage}")
file(COPY_FILE "${jar}" "${stage}/app/${jarName}")
file(COPY "${runtime}/" DESTINATION "${stage}/runtime")
tobrilunex_prepare_runtime_program("${work}/javaw.exe")
file(RENAME "${work}/javaw.exe" "${stage}/runtime/bin/javaw.exe")

if(NOT updaterFile STREQUAL "")
  file(COPY_FILE "${updaterFile}" "${stage}/updater.exe")
endif()

# --- Harvesting ----------------------------------------------------------------
# Each file is a component of its own; identifiers and component GUIDs are
# derived from the path inside the product folder, so they stay the same
# from build to build and from version to version. Per machine a file is
# its component's key path; per user the key path is a value of its own
# under HKCU (componentKey), as components in the user's profile need, so
# that Windows Installer sees each user's installation apart. Folders are
# made for the files they hold: an empty folder is not installed (a folder
# of its own to create would be left behind by Wine's uninstall, together
# with every folder above it).

function(_tobrilunex_path_id out kind path)
  string(SHA1 hash "${path}")
  string(SUBSTRING "${hash}" 0 32 hash)
  set(${out} "${kind}_${hash}" PARENT_SCOPE)
endfunction()

# The key path of a per-user component `id`: a value named like it, holding
# `value` (a formatted text: the installed file or folder). Empty per machine.
function(_tobrilunex_user_key_path out id value)
  if(scope STREQUAL "perMachine")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "<RegistryValue Id=\"key_${id}\" Root=\"HKCU\" Key=\"${installerComponentKey}\" Name=\"${id}\" Type=\"string\" Value=\"${value}\" KeyPath=\"yes\"/>" PARENT_SCOPE)
  endif()
endfunction()

# Whether `name` is a short (8.3) name as it is: printable ASCII without a
# blank or any of \\ ? | > < : / * " + , ; = [ ], at most eight letters, and
# at most one dot with at most three after it.
function(_tobrilunex_is_short_name out name)
  set(${out} FALSE PARENT_SCOPE)
  if(name MATCHES "[^!-~]" OR name MATCHES "[\\?|><:/*\"+,;=]" OR name MATCHES "[][]")
    return()
  endif()
  string(FIND "${name}" "." dot)
  set(base "${name}")
  set(extension "")
  if(NOT dot EQUAL -1)
    string(SUBSTRING "${name}" 0 ${dot} base)
    math(EXPR dot "${dot} + 1")
    string(SUBSTRING "${name}" ${dot} -1 extension)
  endif()
  string(LENGTH "${base}" baseLength)
  string(LENGTH "${extension}" extensionLength)
  if(baseLength GREATER 0 AND baseLength LESS_EQUAL 8 AND extensionLength LESS_EQUAL 3 AND NOT extension MATCHES "[.]")
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# The Filename value of each of `names` (the names in one folder, in their
# order) in `out`: a name that is a short name (8.3) already stands alone,
# any other gets one before it, "SHORT~1|Long name", as Windows makes them:
# blanks and every dot but the last dropped, upper case, each letter a
# short name cannot hold (outside ASCII, + , ; = [ ]) as "_", six letters
# of the name, "~" and a number, the first three letters of the extension.
# The number is the first that no other name of the folder has taken, the
# names being taken in order (so the same folder gives the same names); for
# ten and more the name gives up a letter for each digit.
function(_tobrilunex_short_names out names)
  string(ASCII 128 low)
  string(ASCII 191 high)
  string(ASCII 192 lead)
  string(ASCII 255 top)
  set(taken "")
  foreach(name IN LISTS names)
    _tobrilunex_is_short_name(short "${name}")
    if(short)
      string(TOUPPER "${name}" upper)
      list(APPEND taken "${upper}")
    endif()
  endforeach()
  set(values "")
  foreach(name IN LISTS names)
    _tobrilunex_is_short_name(short "${name}")
    if(short)
      list(APPEND values "${name}")
      continue()
    endif()
    string(TOUPPER "${name}" upper)
    string(REGEX REPLACE "[${lead}-${top}][${low}-${high}]*" "_" upper "${upper}")
    string(REGEX REPLACE "[${low}-${high}]" "_" upper "${upper}")
    string(REGEX REPLACE "[+,;=]|\\[|\\]" "_" upper "${upper}")
    string(REPLACE " " "" upper "${upper}")
    string(FIND "${upper}" "." dot REVERSE)
    set(extension "")
    set(base "${upper}")
    if(dot GREATER 0)
      string(SUBSTRING "${upper}" 0 ${dot} base)
      math(EXPR dot "${dot} + 1")
      string(SUBSTRING "${upper}" ${dot} -1 extension)
      string(SUBSTRING "${extension}" 0 3 extension)
    endif()
    string(REPLACE "." "" base "${base}")
    if(base STREQUAL "")
      set(base "_")
    endif()
    if(NOT extension STREQUAL "")
      set(extension ".${extension}")
    endif()
    foreach(number RANGE 1 999999)
      string(LENGTH "~${number}" suffixLength)
      math(EXPR room "8 - ${suffixLength}")
      string(SUBSTRING "${base}" 0 ${room} head)
      set(candidate "${head}~${number}${extension}")
      list(FIND taken "${candidate}" used)
      if(used EQUAL -1)
        break()
      endif()
    endforeach()
    list(APPEND taken "${candidate}")
    string(REPLACE ";" "\\;" name "${name}")
    list(APPEND values "${candidate}|${name}")
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

set(componentRefs "")
# Appends the Directory/Component elements of the folder `path` (relative to
# the stage) to `out`, with `indent` in front of each line.
function(_tobrilunex_harvest_folder out path indent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${stage}/${path}" "${stage}/${path}/*")
  list(SORT children)
  _tobrilunex_short_names(fileNames "${children}")
  set(xml "")
  foreach(child fileName IN ZIP_LISTS children fileNames)
    set(relative "${path}/${child}")
    tobrilunex_installer_check_text("${relative}" "a file name in the product folder")
    tobrilunex_xml_text(name "${fileName}")
    if(IS_DIRECTORY "${stage}/${relative}")
      _tobrilunex_harvest_folder(inner "${relative}" "${indent}  ")
      _tobrilunex_folder_element(element "${relative}" "${fileName}" "${inner}" "${indent}")
      string(APPEND xml "${element}")
    else()
      _tobrilunex_path_id(fileId file "${relative}")
      _tobrilunex_path_id(componentId comp "${relative}")
      string(UUID guid NAMESPACE "${idNamespace}" NAME "component ${relative}" TYPE SHA1 UPPER)
      tobrilunex_xml_text(source "stage/${relative}")
      _tobrilunex_user_key_path(keyPath "${componentId}" "[#${fileId}]")
      set(fileKeyPath yes)
      if(NOT keyPath STREQUAL "")
        set(fileKeyPath no)
      endif()
      string(APPEND xml "${indent}<Component Id=\"${componentId}\" Guid=\"${guid}\" Win64=\"yes\">"
                        "<File Id=\"${fileId}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"${fileKeyPath}\"/>"
                        "${keyPath}</Component>\n")
      string(APPEND componentRefs "      <ComponentRef Id=\"${componentId}\"/>\n")
    endif()
  endforeach()
  set(${out} "${xml}" PARENT_SCOPE)
  set(componentRefs "${componentRefs}" PARENT_SCOPE)
endfunction()

# The Directory element of the folder `path` (its Filename value
# `fileName`) around `inner`, with a component of its own that removes the
# folder on uninstall when it is empty (Windows Installer leaves folders in
# the profile otherwise).
function(_tobrilunex_folder_element out path fileName inner indent)
  tobrilunex_xml_text(name "${fileName}")
  _tobrilunex_path_id(directoryId dir "${path}")
  _tobrilunex_path_id(componentId fold "${path}")
  string(UUID guid NAMESPACE "${idNamespace}" NAME "folder ${path}" TYPE SHA1 UPPER)
  _tobrilunex_user_key_path(keyPath "${componentId}" "[${directoryId}]")
  string(CONCAT element "${indent}<Directory Id=\"${directoryId}\" Name=\"${name}\">\n"
             "${indent}  <Component Id=\"${componentId}\" Guid=\"${guid}\" Win64=\"yes\">"
             "<RemoveFolder Id=\"remove_${directoryId}\" On=\"uninstall\"/>${keyPath}</Component>\n"
             "${inner}${indent}</Directory>\n")
  set(${out} "${element}" PARENT_SCOPE)
  string(APPEND componentRefs "      <ComponentRef Id=\"${componentId}\"/>\n")
  set(componentRefs "${componentRefs}" PARENT_SCOPE)
endfunction()

# --- Where the package keeps its values ---------------------------------------
# The install folder is kept in the registry in the package's scope: HKCU per
# user, HKLM per machine. Under the product's name (Software\<maker>\<product>,
# as installations made so far have it) and under the upgrade code
# (Software\Installer folders\<upgrade code>, which a renamed product with a
# pinned upgrade code keeps), so that repair, uninstall and the next version,
# renamed or not, find the folder the first installation went to. The key
# paths of the per-user components and of the shortcuts are HKCU values
# under Software\<maker>\<product>\Components.
if(scope STREQUAL "perMachine")
  set(installerScopeRoot HKLM)
else()
  set(installerScopeRoot HKCU)
endif()
tobrilunex_installer_formatted_text(folderKey "Software\\${makerName}\\${appName}")
tobrilunex_xml_text(installerFolderKey "${folderKey}")
set(installerCodeFolderKey "Software\\Installer folders\\${upgradeCode}")
tobrilunex_xml_text(installerComponentKey "${folderKey}\\Components")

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
    "            <RegistryValue Id=\"key_UserProgramsFolderComponent\" Root=\"HKCU\" Key=\"${installerComponentKey}\"\n"
    "                           Name=\"UserProgramsFolderComponent\" Type=\"string\" Value=\"[UserProgramsFolder]\" KeyPath=\"yes\"/>\n"
    "          </Component>\n")
  set(installerRootClose "        </Directory>\n")
  set(installerRootComponentRefs "      <ComponentRef Id=\"UserProgramsFolderComponent\"/>\n")
  set(installerIndent "  ")
endif()
# The install folder's children are indented as the template nests them.
set(treeIndent "          ${installerIndent}")
set(harvestedTree "")
# The install folder's own entries: the launcher, the optional updater, app
# and runtime (their short names are made together, as one folder's).
set(topNames "${launcherName}" app runtime)
if(NOT updaterFile STREQUAL "")
  list(APPEND topNames updater.exe)
endif()
list(SORT topNames)
_tobrilunex_short_names(topFileNames "${topNames}")
foreach(top topFileName IN ZIP_LISTS topNames topFileNames)
  if(top MATCHES "^(app|runtime)$")
    _tobrilunex_harvest_folder(inner "${top}" "${treeIndent}  ")
    _tobrilunex_folder_element(element "${top}" "${topFileName}" "${inner}" "${treeIndent}")
    string(APPEND harvestedTree "${element}")
  elseif(top STREQUAL launcherName)
    tobrilunex_xml_text(installerLauncherFileName "${topFileName}")
  else()
    tobrilunex_xml_text(installerUpdaterFileName "${topFileName}")
  endif()
endforeach()

# --- Identifiers ---------------------------------------------------------------
tobrilunex_installer_product_code(productCode "${idNamespace}" "${installerVersion}")
string(UUID launcherComponentGuid NAMESPACE "${idNamespace}" NAME "component ${launcherName}" TYPE SHA1 UPPER)
string(UUID userProgramsGuid NAMESPACE "${idNamespace}" NAME "folder Programs" TYPE SHA1 UPPER)
string(UUID installFolderGuid NAMESPACE "${idNamespace}" NAME "folder ." TYPE SHA1 UPPER)
tobrilunex_xml_text(installerProductName "${appName}")
# The install folder's and the shortcuts' Filename values (each alone in its folder).
_tobrilunex_short_names(productFileName "${appName}")
tobrilunex_xml_text(installerProductFileName "${productFileName}")
string(UUID shortcutsGuid NAMESPACE "${idNamespace}" NAME "shortcuts" TYPE SHA1 UPPER)
string(UUID updaterComponentGuid NAMESPACE "${idNamespace}" NAME "component updater.exe" TYPE SHA1 UPPER)
tobrilunex_xml_text(installerMakerName "${makerName}")
tobrilunex_xml_text(installerLauncherName "${launcherName}")
# The launch condition's message is a formatted text.
tobrilunex_installer_formatted_text(downgradeMessage "A newer version of ${appName} is already installed.")
tobrilunex_xml_text(installerDowngradeMessage "${downgradeMessage}")


# Add/Remove Programs' links and contact: a property each, only when set.
set(installerArpProperties "")
foreach(property variable IN ZIP_LISTS tobrilunexInstallerArpProperties arpVariables)
  if(NOT "${${variable}}" STREQUAL "")
    tobrilunex_xml_text(value "${${variable}}")
    string(APPEND installerArpProperties "    <Property Id=\"${property}\" Value=\"${value}\"/>\n")
  endif()
endforeach()

# --- Shortcuts, the launcher's component and the updater ----------------------
# The shortcuts' component holds the Start-menu shortcut and, when asked
# for, the desktop one (the user's desktop per user, the common desktop per
# machine: Windows Installer resolves DesktopFolder by the package's scope).
# Their target is the launcher's path in the install folder, a formatted
# text of INSTALLDIR (not a reference to the launcher's file, which belongs
# to another component). The document types' values are parts of the
# launcher's component: they are installed and removed with the launcher.
set(componentIndent "${treeIndent}  ")
tobrilunex_installer_formatted_text(launcherTarget "${launcherName}")
tobrilunex_xml_text(installerLauncherTarget "${launcherTarget}")
set(installerDesktopFolder "")
set(installerDesktopShortcut "")
if(desktopShortcut)
  set(installerDesktopFolder "      <Directory Id=\"DesktopFolder\"/>\n")
  string(CONCAT installerDesktopShortcut
    "          <Shortcut Id=\"DesktopShortcut\" Directory=\"DesktopFolder\" Name=\"${installerProductFileName}\"\n"
    "                    Description=\"${installerProductName}\" Target=\"[INSTALLDIR]${installerLauncherTarget}\" WorkingDirectory=\"INSTALLDIR\"\n"
    "                    Icon=\"ProductIcon.exe\" IconIndex=\"0\"/>\n")
endif()
_tobrilunex_user_key_path(launcherKeyPath LauncherComponent "[#LauncherFile]")
set(installerFileKeyPath yes)
set(installerLauncherKeyPath "")
if(NOT launcherKeyPath STREQUAL "")
  set(installerFileKeyPath no)
  set(installerLauncherKeyPath "${componentIndent}${launcherKeyPath}\n")
endif()
set(installerUpdaterComponent "")
set(installerUpdaterComponentRef "")
if(NOT updaterFile STREQUAL "")
  _tobrilunex_user_key_path(updaterKeyPath UpdaterComponent "[#UpdaterFile]")
  set(updaterFileKeyPath yes)
  if(NOT updaterKeyPath STREQUAL "")
    set(updaterFileKeyPath no)
  endif()
  string(CONCAT installerUpdaterComponent
    "${treeIndent}<Component Id=\"UpdaterComponent\" Guid=\"${updaterComponentGuid}\" Win64=\"yes\">"
    "<File Id=\"UpdaterFile\" Name=\"${installerUpdaterFileName}\" Source=\"stage/updater.exe\" KeyPath=\"${updaterFileKeyPath}\"/>"
    "${updaterKeyPath}</Component>\n")
  set(installerUpdaterComponentRef "      <ComponentRef Id=\"UpdaterComponent\"/>\n")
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
  elseif(file STREQUAL "updater.exe" AND NOT updaterFile STREQUAL "")
    set(fileId UpdaterFile)
  else()
    _tobrilunex_path_id(fileId file "${file}")
  endif()
  # wixl hashes every file into MsiFileHash, which only unversioned files
  # may be in: a versioned file is compared by its version.
  list(APPEND versionQueries -q
       "UPDATE `File` SET `Version` = '${fileVersion}', `Language` = '${fileLanguage}' WHERE `File` = '${fileId}'"
       -q "DELETE FROM `MsiFileHash` WHERE `File_` = '${fileId}'")
endforeach()
if(NOT versionQueries STREQUAL "")
  execute_process(COMMAND "${msibuildProgram}" product.msi ${versionQueries} WORKING_DIRECTORY "${work}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msibuild could not fill the File table's versions:\n${log}")
  endif()
endif()
execute_process(COMMAND "${msibuildProgram}" product.msi -s "${appName}" "${makerName}" "${installerPlatform};1033"
                        "{${packageCode}}"
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msibuild could not set the installer's package code")
endif()

# --- Checked, signed, its bill written, then moved into place -----------------
# The package is checked against the rules of Windows' own MSI validation
# (tools/msi_check): an error refuses it, with the checker's lines; its
# warnings are shown.
tobrilunex_require(installer_build.cmake python)
execute_process(COMMAND "${python}" "${CMAKE_CURRENT_LIST_DIR}/../../tools/msi_check/msi_check.py" product.msi
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE result OUTPUT_VARIABLE findings ERROR_VARIABLE problem)
string(STRIP "${findings}" findings)
if(NOT result EQUAL 0)
  file(REMOVE "${work}/product.msi")
  message(FATAL_ERROR "the installer breaks the rules of Windows' MSI validation, so it was not written "
                      "(${output} is as it was):\n${findings}\n${problem}")
endif()
if(NOT findings STREQUAL "")
  message("Warnings of the MSI validation's rules (the package is built; docs/installer.md says why each "
          "stays):\n${findings}")
endif()

if(NOT "${signCommand}" STREQUAL "")
  tobrilunex_sign_file("${work}/product.msi")
endif()
# The bill is of the files as the installer holds them: the launcher (signed
# when the build signs) and javaw.exe (packaging/bill_writer.cmake). Written
# beside the package in the work folder, under the package's own name.
set(ready "${work}/ready")
file(MAKE_DIRECTORY "${ready}")
file(RENAME "${work}/product.msi" "${ready}/${outputName}")
tobrilunex_write_bill("${ready}/${outputName}" "${stage}/${launcherName}" "${stage}/runtime/bin/javaw.exe")
tobrilunex_bill_file(bill "${output}")
tobrilunex_bill_file(readyBill "${ready}/${outputName}")
if(EXISTS "${readyBill}")
  file(RENAME "${readyBill}" "${bill}")
else()
  file(REMOVE "${bill}")
endif()
file(RENAME "${ready}/${outputName}" "${output}")
