# Builds the Windows installer of a product folder with wixl, as a script of
# its own (cmake -P), so that the build's `msi` target and the
# tests run the very same steps:
#
#   cmake -Dsettings=<build>/msi_settings.cmake [-Dvar=value ...] -P msi_build.cmake
#
# The settings file (written by msi.cmake when configuring) gives every
# variable below its value from the build; a -D on the command line wins.
#
#   launcher      the built launcher executable
#   jar, runtime  the application archive and the Java runtime folder
#   jarName       the archive's name in the app folder
#   appName, makerName, msiVersion (major.minor.build)
#   upgradeCode   TOBRILUNEX_MSI_UPGRADE_CODE; empty: derived from makerName
#                 and appName (msi_rules.cmake)
#   scope         perUser or perMachine (TOBRILUNEX_MSI_SCOPE)
#   fileTypes     the document types, a list of .ext=Description entries
#                 (TOBRILUNEX_MSI_FILE_TYPES)
#   desktopShortcut  ON: a shortcut on the desktop too
#   epoch         the build time (seconds since 1970); SOURCE_DATE_EPOCH in
#                 the environment wins
#   signCommand   optional: the command that signs a file in place, with
#                 "<file>" standing for the file's path; run on the finished
#                 installer last, and with signLauncher ON on the staged
#                 launcher before it is packed (not needed when the build
#                 signs the launcher itself)
#   work          a folder of the script's own (emptied first)
#   output        the installer to write
#
# The same inputs give the same bytes: every identifier is derived from the
# upgrade code, the scope and the inputs, every time from `epoch` (wixl takes the
# summary's times from the clock, so it runs under faketime, and the
# cabinet's times from the files, so they are set first), and wixl's random
# package code is replaced afterwards with msibuild.

if(DEFINED settings)
  include("${settings}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/product_parts.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/escapes.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/runtime_program.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/msi_rules.cmake")

foreach(variable IN ITEMS launcher jarName appName makerName msiVersion scope epoch work output)
  if("${${variable}}" STREQUAL "")
    message(FATAL_ERROR "msi_build.cmake: ${variable} is not set")
  endif()
endforeach()

# Never leave an installer of an earlier run where this one belongs: it is
# written in the work folder and moved into place only when complete.
file(REMOVE "${output}")

# --- Settings ----------------------------------------------------------------
if(NOT msiVersion MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$"
   OR CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255 OR CMAKE_MATCH_3 GREATER 65535)
  message(FATAL_ERROR "The installer's version (TOBRILUNEX_MSI_VERSION, by default the product's version) "
                      "must be major.minor.build with major and minor at most 255 and build at most 65535, "
                      "as Windows Installer compares versions (it is \"${msiVersion}\")")
endif()
msiUpgradeCode(upgradeCode "${upgradeCode}" "${makerName}" "${appName}")
msiCheckScope("${scope}")
msiCheckBool(TOBRILUNEX_MSI_DESKTOP_SHORTCUT "${desktopShortcut}")
msiFileTypes(type "${fileTypes}" "${appName}")
# Every identifier of the package below is derived in this namespace.
msiIdentifierNamespace(idNamespace "${upgradeCode}" "${scope}")
packageTime(epoch)
checkProductParts("${jar}" "${runtime}" "${jarName}")

foreach(tool IN ITEMS wixl msibuild faketime touch)
  find_program(${tool}Program ${tool})
  if(NOT ${tool}Program)
    message(FATAL_ERROR "${tool} is needed to build the installer (Debian packages wixl, msitools, faketime)")
  endif()
endforeach()

wixTextCheck("${appName}" "the product name appName")
wixTextCheck("${makerName}" "the maker's name")
wixTextCheck("${jarName}" "the archive name jarName")

# --- The product folder, staged ---------------------------------------------
# javaw.exe is the one the ZIP holds too: branded and signed as the product's
# (runtime_program.cmake).
get_filename_component(launcherName "${launcher}" NAME)
set(stage "${work}/stage")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${stage}/app" "${stage}/runtime")
file(COPY "${launcher}" DESTINATION "${stage}")
file(COPY_FILE "${jar}" "${stage}/app/${jarName}")
file(COPY "${runtime}/" DESTINATION "${stage}/runtime")
prepareRuntimeProgram("${work}/javaw.exe")
file(RENAME "${work}/javaw.exe" "${stage}/runtime/bin/javaw.exe")

if(signLauncher AND NOT "${signCommand}" STREQUAL "")
  signFile("${stage}/${launcherName}")
endif()

# --- Harvesting ----------------------------------------------------------------
# Each file is a component of its own, keyed by the file; identifiers and
# component GUIDs are derived from the path inside the product folder, so
# they stay the same from build to build and from version to version.
# Folders are made for the files they hold: an empty folder is not
# installed (a folder of its own to create would be left behind by Wine's
# uninstall, together with every folder above it).

function(pathId out kind path)
  string(SHA1 hash "${path}")
  string(SUBSTRING "${hash}" 0 32 hash)
  set(${out} "${kind}_${hash}" PARENT_SCOPE)
endfunction()

set(componentRefs "")
# Appends the Directory/Component elements of the folder `path` (relative to
# the stage) to `out`, with `indent` in front of each line.
function(harvestFolder out path indent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${stage}/${path}" "${stage}/${path}/*")
  list(SORT children)
  set(xml "")
  foreach(child IN LISTS children)
    set(relative "${path}/${child}")
    wixTextCheck("${relative}" "a file name in the product folder")
    brandingXmlText(name "${child}")
    if(IS_DIRECTORY "${stage}/${relative}")
      harvestFolder(inner "${relative}" "${indent}  ")
      folderElement(element "${relative}" "${inner}" "${indent}")
      string(APPEND xml "${element}")
    else()
      pathId(fileId file "${relative}")
      pathId(componentId comp "${relative}")
      string(UUID guid NAMESPACE "${idNamespace}" NAME "component ${relative}" TYPE SHA1 UPPER)
      brandingXmlText(source "stage/${relative}")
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
function(folderElement out path inner indent)
  get_filename_component(name "${path}" NAME)
  brandingXmlText(name "${name}")
  pathId(directoryId dir "${path}")
  pathId(componentId fold "${path}")
  string(UUID guid NAMESPACE "${idNamespace}" NAME "folder ${path}" TYPE SHA1 UPPER)
  string(CONCAT element "${indent}<Directory Id=\"${directoryId}\" Name=\"${name}\">\n"
             "${indent}  <Component Id=\"${componentId}\" Guid=\"${guid}\" Win64=\"yes\">"
             "<RemoveFolder Id=\"remove_${directoryId}\" On=\"uninstall\"/></Component>\n"
             "${inner}${indent}</Directory>\n")
  set(${out} "${element}" PARENT_SCOPE)
  string(APPEND componentRefs "      <ComponentRef Id=\"${componentId}\"/>\n")
  set(componentRefs "${componentRefs}" PARENT_SCOPE)
endfunction()

# The install folder's children are indented as the template nests them.
if(scope STREQUAL "perMachine")
  set(treeIndent "          ")
else()
  set(treeIndent "            ")
endif()
set(harvestedTree "")
foreach(top IN ITEMS app runtime)
  harvestFolder(inner "${top}" "${treeIndent}  ")
  folderElement(element "${top}" "${inner}" "${treeIndent}")
  string(APPEND harvestedTree "${element}")
endforeach()

# --- Identifiers ---------------------------------------------------------------
msiProductCode(productCode "${idNamespace}" "${msiVersion}")
string(UUID launcherComponentGuid NAMESPACE "${idNamespace}" NAME "component ${launcherName}" TYPE SHA1 UPPER)
string(UUID userProgramsGuid NAMESPACE "${idNamespace}" NAME "folder Programs" TYPE SHA1 UPPER)
string(UUID installFolderGuid NAMESPACE "${idNamespace}" NAME "folder ." TYPE SHA1 UPPER)
brandingXmlText(msiProductName "${appName}")
brandingXmlText(msiMakerName "${makerName}")
brandingXmlText(msiLauncherName "${launcherName}")
# The launch condition's message is a formatted text.
msiFormattedText(downgradeMessage "A newer version of ${appName} is already installed.")
brandingXmlText(msiDowngradeMessage "${downgradeMessage}")
set(msiVersion "${msiVersion}")

# --- Shortcuts and document types ---------------------------------------------
# Optional parts of the launcher's component: they are installed and removed
# with the launcher. Each is written with its own indentation and line end,
# so that a package without them is the same text as before they existed.
set(componentIndent "${treeIndent}  ")
set(msiDesktopFolder "")
set(msiDesktopShortcut "")
if(desktopShortcut)
  # The user's desktop per user, the common desktop per machine: Windows
  # Installer resolves DesktopFolder by the package's scope.
  set(msiDesktopFolder "      <Directory Id=\"DesktopFolder\"/>\n")
  string(CONCAT msiDesktopShortcut
    "${componentIndent}<Shortcut Id=\"DesktopShortcut\" Directory=\"DesktopFolder\" Name=\"${msiProductName}\"\n"
    "${componentIndent}          Description=\"${msiProductName}\" Target=\"[#LauncherFile]\" WorkingDirectory=\"INSTALLDIR\"\n"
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
set(msiFileTypeValues "")
function(registryValue key name value)
  string(SHA1 id "${key}\\${name}")
  string(SUBSTRING "${id}" 0 32 id)
  msiFormattedText(key "${key}")
  brandingXmlText(key "${key}")
  brandingXmlText(name "${name}")
  brandingXmlText(value "${value}")
  set(nameAttribute "")
  if(NOT name STREQUAL "")
    set(nameAttribute " Name=\"${name}\"")
  endif()
  string(APPEND msiFileTypeValues
    "${componentIndent}<RegistryValue Id=\"reg_${id}\" Root=\"HKCR\" Key=\"${key}\"${nameAttribute}"
    " Type=\"string\" Value=\"${value}\"/>\n")
  set(msiFileTypeValues "${msiFileTypeValues}" PARENT_SCOPE)
endfunction()
foreach(extension description progId IN ZIP_LISTS typeExtensions typeDescriptions typeProgIds)
  msiFormattedText(descriptionValue "${description}")
  registryValue("${extension}" "" "${progId}")
  registryValue("${extension}\\OpenWithProgids" "${progId}" "")
  registryValue("${progId}" "" "${descriptionValue}")
  registryValue("${progId}\\DefaultIcon" "" "[#LauncherFile],0")
  registryValue("${progId}\\shell\\open\\command" "" "\"[#LauncherFile]\" \"%1\"")
endforeach()

if(scope STREQUAL "perMachine")
  set(template "${CMAKE_CURRENT_LIST_DIR}/installer_machine.wxs.in")
else()
  set(template "${CMAKE_CURRENT_LIST_DIR}/installer.wxs.in")
endif()
configure_file("${template}" "${work}/product.wxs" @ONLY)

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
execute_process(COMMAND "${msibuildProgram}" product.msi -s "${appName}" "${makerName}" "x64;1033" "{${packageCode}}"
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msibuild could not set the installer's package code")
endif()

if(NOT "${signCommand}" STREQUAL "")
  signFile("${work}/product.msi")
endif()
file(RENAME "${work}/product.msi" "${output}")
