# The installer's rules that need no configured build: the checks of its
# settings and the identities derived from them. Shared by the configuration
# (cmake/installer.cmake, before project()), the installer's build script
# (cmake/scripts/installer_build.cmake, which the tests run with other
# values) and the query of a product's identities
# (cmake/scripts/installer_identity.cmake).
#
# A refusal names the setting as a vendor sets it, then what is wrong
# (tobrilunex_fail in cmake/rules.cmake):
#   TOBRILUNEX_MSI_FILE_TYPES: entry ".exe=Program": ...
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../rules.cmake)

# --- What wixl can carry ------------------------------------------------------
# wixl writes the tables in Windows-1252 and silently drops any other
# character, which would install files without names: such names are
# refused. ASCII and the Latin-1 letters (U+00A0 to U+00FF) are taken.
# wixl's preprocessor also reads "$" as the start of a variable anywhere in
# the source, with no way to escape it. Sets `out` to what is wrong with
# `text`, or to an empty string.
function(tobrilunex_installer_text_problem out text)
  foreach(code IN ITEMS 128 160 191 194 195 255)
    string(ASCII ${code} byte${code})
  endforeach()
  string(REGEX REPLACE "${byte194}[${byte160}-${byte191}]|${byte195}[${byte128}-${byte191}]" "" rest "${text}")
  if(rest MATCHES "[${byte128}-${byte255}]")
    set(${out} "letters outside Latin-1 (Windows-1252)" PARENT_SCOPE)
  elseif(text MATCHES "[$]")
    set(${out} "\"$\" in it" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(tobrilunex_installer_check_text text what)
  tobrilunex_installer_text_problem(problem "${text}")
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "the installer cannot hold ${what} with ${problem}: \"${text}\"")
  endif()
endfunction()

# A text for a column Windows Installer formats (a registry value, a launch
# condition's message): "[" and "]" start a property reference and "{" and
# "}" a group, so each is written as the escape [\x]. (Control characters,
# the only ones that could stand in for the brackets below, are refused in
# every text that comes here. A "#" at the start of a registry value, which
# would make it a number, wixl escapes itself.)
function(tobrilunex_installer_formatted_text out text)
  string(ASCII 1 open)
  string(ASCII 2 close)
  string(ASCII 3 openBrace)
  string(ASCII 4 closeBrace)
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "{" "${openBrace}" text "${text}")
  string(REPLACE "}" "${closeBrace}" text "${text}")
  string(REPLACE "${open}" "[\\[]" text "${text}")
  string(REPLACE "${close}" "[\\]]" text "${text}")
  string(REPLACE "${openBrace}" "[\\{]" text "${text}")
  string(REPLACE "${closeBrace}" "[\\}]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# --- Add/Remove Programs ----------------------------------------------------------
# The entry's links and contact, each written as a property only when set:
#   TOBRILUNEX_MSI_ABOUT_URL    ARPURLINFOABOUT   the publisher's page
#   TOBRILUNEX_MSI_HELP_URL     ARPHELPLINK       support
#   TOBRILUNEX_MSI_UPDATE_URL   ARPURLUPDATEINFO  where updates are
#   TOBRILUNEX_MSI_CONTACT      ARPCONTACT        a text: a name, an address
set(tobrilunexInstallerArpSettings ABOUT_URL HELP_URL UPDATE_URL CONTACT)
set(tobrilunexInstallerArpProperties ARPURLINFOABOUT ARPHELPLINK ARPURLUPDATEINFO ARPCONTACT)

# A link is an https:// address with a host and no blank; no value holds a
# control character or what wixl cannot carry.
function(tobrilunex_installer_check_arp setting value)
  if(value STREQUAL "")
    return()
  endif()
  tobrilunex_check_no_control_characters(${setting} "${value}")
  tobrilunex_installer_text_problem(problem "${value}")
  if(NOT problem STREQUAL "")
    tobrilunex_fail(${setting} "\"${value}\": the installer cannot hold a text with ${problem}")
  endif()
  if(setting MATCHES "_URL$")
    tobrilunex_check_https_url(${setting} "${value}")
  endif()
endfunction()

# --- Upgrade identity -------------------------------------------------------------
# The namespace of every upgrade code this build derives: a GUID of our own,
# fixed once. Changing it, or the way maker and product are written into
# the name below, gives every product that relies on the derived code a new
# identity, and its next version would no longer replace the installed one.
set(tobrilunexUpgradeCodeNamespace "2612BB3D-1A0A-4CE4-990E-9B8A93952B8A")

# The upgrade code: the setting TOBRILUNEX_MSI_UPGRADE_CODE when it is given
# (a vendor who has shipped keeps theirs), otherwise a name-based UUID
# (version 5, SHA-1) of the maker and the product. The maker's name is
# written with its length in front, so that no two pairs give the same name
# ("Acme" + "XTools" and "AcmeX" + "Tools" differ). It is the same for every
# version of one product and differs for any other maker or product name.
function(tobrilunex_installer_upgrade_code out setting makerName appName)
  set(hex4 "[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]")
  if(NOT "${setting}" STREQUAL "")
    if(NOT "${setting}" MATCHES "^${hex4}${hex4}-${hex4}-${hex4}-${hex4}-${hex4}${hex4}${hex4}$")
      tobrilunex_fail(TOBRILUNEX_MSI_UPGRADE_CODE "\"${setting}\" is not a GUID such as "
              "01234567-89AB-CDEF-0123-456789ABCDEF (written without braces), nor empty, which derives it "
              "from the maker and the product")
    endif()
    string(TOUPPER "${setting}" code)
  else()
    string(LENGTH "${makerName}" makerLength)
    string(UUID code NAMESPACE "${tobrilunexUpgradeCodeNamespace}" NAME "${makerLength}:${makerName}${appName}"
           TYPE SHA1 UPPER)
  endif()
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# The namespace of the identifiers of one package: product code, component
# GUIDs and package code. A per-user package for x64 keeps the upgrade code
# itself; a per-machine one has a namespace of its own, so that the two
# packages of one product are different products to Windows Installer and
# can both be installed (one for a user, one for the machine) without one
# taking the other's components. A package for another architecture than
# x64 (arm64) has a namespace of its own too: each architecture is a
# product of its own, with other files. The upgrade code is the same for
# all: Windows Installer looks for older versions only in the context being
# installed, and a package of one architecture replaces the other's.
function(tobrilunex_installer_identifier_namespace out upgradeCode scope architecture)
  set(namespace "${upgradeCode}")
  if(scope STREQUAL "perMachine")
    string(UUID namespace NAMESPACE "${namespace}" NAME "per-machine package" TYPE SHA1 UPPER)
  endif()
  if(NOT architecture STREQUAL "" AND NOT architecture STREQUAL "x64")
    string(UUID namespace NAMESPACE "${namespace}" NAME "package for ${architecture}" TYPE SHA1 UPPER)
  endif()
  set(${out} "${namespace}" PARENT_SCOPE)
endfunction()

# The platform the package's summary names for the runtime's architecture
# (packageArchitecture): x64 or Arm64.
function(tobrilunex_installer_platform out architecture)
  if(architecture STREQUAL "x64")
    set(${out} x64 PARENT_SCOPE)
  elseif(architecture STREQUAL "arm64")
    set(${out} Arm64 PARENT_SCOPE)
  else()
    tobrilunex_fail(packageArchitecture "\"${architecture}\" is neither x64 nor arm64")
  endif()
endfunction()

# One product code per version: a major upgrade needs a new one each time.
function(tobrilunex_installer_product_code out namespace version)
  string(UUID code NAMESPACE "${namespace}" NAME "product ${version}" TYPE SHA1 UPPER)
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# --- Scope ---------------------------------------------------------------------------
function(tobrilunex_installer_check_scope scope)
  if(NOT scope STREQUAL "perUser" AND NOT scope STREQUAL "perMachine")
    tobrilunex_fail(TOBRILUNEX_MSI_SCOPE "\"${scope}\" is neither perUser (installs for the user who runs it, "
                                 "without elevation) nor perMachine (installs for every user, with elevation)")
  endif()
endfunction()

function(tobrilunex_installer_check_bool setting value)
  string(TOUPPER "${value}" upper)
  if(NOT upper MATCHES "^(ON|OFF|TRUE|FALSE|YES|NO|Y|N|1|0)$")
    tobrilunex_fail(${setting} "\"${value}\" is not ON or OFF")
  endif()
endfunction()

# --- Document types ---------------------------------------------------------------
# Types that Windows runs, installs or follows as programs, scripts, links or
# system settings (and the Java archive, which every machine with a Java
# runtime starts as a program): a package that claimed one would take over
# how programs start. Compared without regard to case.
set(tobrilunexRefusedExtensions
  # programs and what the loader maps
  .exe .com .scr .pif .cpl .dll .sys .ocx .drv .efi .mui .ax .acm .tsp
  # scripts of the command interpreter, PowerShell and Windows Script Host
  .bat .cmd .ps1 .ps1xml .ps2 .ps2xml .psc1 .psc2 .psd1 .psm1 .pssc .cdxml
  .msh .msh1 .msh2 .mshxml .msh1xml .msh2xml
  .vb .vbs .vbe .js .jse .ws .wsf .wsc .wsh .sct .hta .htc .scf
  # installer packages and deployments
  .msi .msp .mst .msu .msix .msixbundle .appx .appxbundle .appinstaller
  .application .appref-ms .xbap .gadget .jnlp .diagcab .diagcfg .diagpkg
  # links and shell locations
  .lnk .url .website .shb .shs .xnk .glk .settingcontent-ms .library-ms .search-ms
  .searchconnector-ms
  # system settings, help that runs scripts, management consoles
  .reg .inf .ins .isp .msc .chm .hlp .wsb
  # programs of common runtimes
  .jar .py .pyw .pyz .pyzw .pyc .pyo .pl)

# The first part of the programmatic identifiers (ProgIds) of the product's
# document types, made of appName: Windows allows letters and digits (ASCII)
# and dots, no other punctuation, and no digit first. Every run of other
# characters becomes one dot, dots at either end are dropped ("Acme Studio"
# gives "Acme.Studio"); a name with no letter or digit gives "Application",
# and a name that begins with a digit gets "Application." in front.
function(_tobrilunex_prog_id_base out appName)
  tobrilunex_dotted_identifier(base "${appName}" FALLBACK "Application" NO_LEADING_DIGIT)
  set(${out} "${base}" PARENT_SCOPE)
endfunction()

# Checks TOBRILUNEX_MSI_FILE_TYPES (a list of .ext=Description entries) and
# sets <prefix>Extensions, <prefix>Descriptions and <prefix>ProgIds, three
# lists of the same length. The ProgId of a type is the base of appName, a
# dot and the extension without its dot (other characters than letters and
# digits again as one dot), no more than 39 characters: the base is cut to
# fit. "Tobrilunex" and ".tbx" give "Tobrilunex.tbx".
function(tobrilunex_installer_file_types prefix entries appName)
  set(setting TOBRILUNEX_MSI_FILE_TYPES)
  _tobrilunex_prog_id_base(base "${appName}")
  set(extensions "")
  set(lowerExtensions "")
  set(descriptions "")
  set(progIds "")
  set(upperProgIds "")
  foreach(entry IN LISTS entries)
    set(what "entry \"${entry}\"")
    # A ";" inside brackets stays in one list element.
    if(entry MATCHES ";")
      tobrilunex_fail(${setting} "${what} holds \";\", which separates the entries")
    endif()
    string(FIND "${entry}" "=" at)
    if(at EQUAL -1)
      tobrilunex_fail(${setting} "${what} has no \"=\": each entry is .ext=Description, such as .tbx=Tobrilunex drawing")
    endif()
    string(SUBSTRING "${entry}" 0 ${at} extension)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 description)

    # The extension: a dot and what a file name can hold after its last dot.
    if(extension STREQUAL "" OR extension STREQUAL ".")
      tobrilunex_fail(${setting} "${what} has an empty extension")
    endif()
    if(NOT extension MATCHES "^\\.")
      tobrilunex_fail(${setting} "${what}: the extension \"${extension}\" does not begin with a dot")
    endif()
    string(SUBSTRING "${extension}" 1 -1 bare)
    if(bare MATCHES "[<>:\"/\\|?*]")
      tobrilunex_fail(${setting} "${what}: the extension holds \"${CMAKE_MATCH_0}\", which a Windows file name cannot hold "
                         "(none of < > : \" / \\ | ? *)")
    endif()
    if(bare MATCHES "[ \t]")
      tobrilunex_fail(${setting} "${what}: the extension holds a blank")
    endif()
    if(bare MATCHES "[.]")
      tobrilunex_fail(${setting} "${what}: the extension holds a second dot, but Windows takes a file's type from the text "
                         "after its last dot only")
    endif()
    foreach(text IN ITEMS "${extension}" "${description}")
      tobrilunex_control_character(code "${text}")
      if(NOT code STREQUAL "")
        tobrilunex_fail(${setting} "${what} holds the control character ${code}")
      endif()
    endforeach()
    string(TOLOWER "${extension}" lower)
    list(FIND tobrilunexRefusedExtensions "${lower}" refused)
    if(NOT refused EQUAL -1)
      tobrilunex_fail(${setting} "${what}: ${extension} is a type Windows runs or follows as a program, a script, "
                         "a link or a system setting, and a package never takes over how programs start")
    endif()
    list(FIND lowerExtensions "${lower}" twice)
    if(NOT twice EQUAL -1)
      tobrilunex_fail(${setting} "${what}: the extension ${extension} is given twice (letter case does not count)")
    endif()

    # The description: what the shell shows as the type's name.
    if(description STREQUAL "")
      tobrilunex_fail(${setting} "${what} has an empty description")
    endif()
    foreach(part IN ITEMS extension description)
      tobrilunex_installer_text_problem(problem "${${part}}")
      if(NOT problem STREQUAL "")
        tobrilunex_fail(${setting} "${what}: the installer cannot hold a ${part} with ${problem}")
      endif()
    endforeach()

    # The programmatic identifier.
    tobrilunex_dotted_identifier(tail "${bare}")
    if(tail STREQUAL "")
      tobrilunex_fail(${setting} "${what}: the extension has no ASCII letter or digit to make its programmatic "
                         "identifier of")
    endif()
    string(LENGTH "${tail}" tailLength)
    if(tailLength GREATER 37)
      tobrilunex_fail(${setting} "${what}: the extension is too long for a programmatic identifier, which may have "
                         "39 characters")
    endif()
    math(EXPR room "38 - ${tailLength}")
    string(SUBSTRING "${base}" 0 ${room} head)
    string(REGEX REPLACE "\\.+$" "" head "${head}")
    set(progId "${head}.${tail}")
    string(TOUPPER "${progId}" upper)
    list(FIND upperProgIds "${upper}" other)
    if(NOT other EQUAL -1)
      list(GET extensions ${other} otherExtension)
      tobrilunex_fail(${setting} "${what}: ${extension} and ${otherExtension} give the same programmatic identifier "
                         "${progId}, so use extensions that differ in their letters or digits")
    endif()

    list(APPEND extensions "${extension}")
    list(APPEND lowerExtensions "${lower}")
    list(APPEND descriptions "${description}")
    list(APPEND progIds "${progId}")
    list(APPEND upperProgIds "${upper}")
  endforeach()
  set(${prefix}Extensions "${extensions}" PARENT_SCOPE)
  set(${prefix}Descriptions "${descriptions}" PARENT_SCOPE)
  set(${prefix}ProgIds "${progIds}" PARENT_SCOPE)
endfunction()
