# The packaging rules, each in one place: how a refusal is worded, which
# texts and names are taken, the limits of a version, the names of the
# package files, the build time, the settings files that carry a configured
# build's values to the packaging scripts, the icon sizes and how a text is
# written into each kind of generated file.
#
# Needs nothing from a configured build: included by the configuration
# (before project()) and by every `cmake -P` script in cmake/scripts alike.
include_guard(GLOBAL)

# The icon images of the executable and the installer, largest first; the
# resource ids 1, 2, ... follow this order.
set(tobrilunexIconSizes 256 128 64 48 32 24 16)

# The earliest time a package can hold: the ZIP's entries and the cabinet
# inside the installer keep DOS times, which start in 1980. Also the build
# time of a tree without a history of its own.
set(tobrilunexEarliestTime 315532800)

# --- Failure -------------------------------------------------------------------
# Every refusal of a setting names the setting as a vendor sets it, then what
# is wrong; the problem may come in several parts, which are joined.
#   tobrilunex_fail(appName "is empty; it names a file and must not be")
function(tobrilunex_fail setting problem)
  string(CONCAT problem "${problem}" ${ARGN})
  message(FATAL_ERROR "${setting}: ${problem}")
endfunction()

# Stops a `cmake -P` script unless each named variable is set and not empty:
#   tobrilunex_require(zip_build.cmake launcher jarName ...)
function(tobrilunex_require script)
  foreach(variable IN LISTS ARGN)
    if("${${variable}}" STREQUAL "")
      message(FATAL_ERROR "${script}: ${variable} is not set")
    endif()
  endforeach()
endfunction()

# --- Paths ---------------------------------------------------------------------
# Stops unless the path setting names what it must, when configuring, so
# that a misspelt path is met at once and not by a later target:
#   tobrilunex_check_path(TOBRILUNEX_PACKAGE_JAR "${value}" FILE)
#   tobrilunex_check_path(TOBRILUNEX_SIGN_KEY "${value}" FILE PKCS11_URI)
# FILE or FOLDER says which kind it must be (ANY: either); an empty value is left alone
# (the setting is unset); PKCS11_URI lets a pkcs11: URI of a token pass.
# The path must be absolute (the build runs in other folders than the
# configuration), exist, be of its kind and be readable.
function(tobrilunex_check_path setting value kind)
  cmake_parse_arguments(arg "PKCS11_URI" "" "" ${ARGN})
  if("${value}" STREQUAL "" OR (arg_PKCS11_URI AND "${value}" MATCHES "^pkcs11:"))
    return()
  endif()
  set(uri "")
  if(arg_PKCS11_URI)
    set(uri " or a pkcs11: URI")
  endif()
  if(NOT IS_ABSOLUTE "${value}")
    tobrilunex_fail(${setting} "must be an absolute path${uri}; it is \"${value}\"")
  endif()
  # test(1), not if(EXISTS): CMake's EXISTS asks for read access, so a file
  # the user may not read would be said not to exist.
  execute_process(COMMAND test -e "${value}" RESULT_VARIABLE missing)
  if(NOT missing EQUAL 0)
    tobrilunex_fail(${setting} "${value} does not exist")
  endif()
  if(kind STREQUAL "FILE" AND IS_DIRECTORY "${value}")
    tobrilunex_fail(${setting} "${value} is a folder; it must name a file")
  elseif(kind STREQUAL "FOLDER" AND NOT IS_DIRECTORY "${value}")
    tobrilunex_fail(${setting} "${value} is a file; it must name a folder")
  endif()
  # Readable by whoever builds: test(1) asks the system, as CMake 3.25 has
  # no test of its own for it.
  execute_process(COMMAND test -r "${value}" RESULT_VARIABLE unreadable)
  if(NOT unreadable EQUAL 0)
    tobrilunex_fail(${setting} "${value} is not readable by this user")
  endif()
endfunction()

# Every setting that names a file or a folder on the build machine, checked
# when configuring, before anything is configured (CMakeLists.txt): a
# misspelt path stops there, not at the target that first reads it. Reads
# the settings as given (-D, -C or the cache). The build-time checks stay
# for what can change between configuring and building.
function(tobrilunex_check_path_settings)
  _tobrilunex_check_relative_paths()
  tobrilunex_check_path(TOBRILUNEX_PACKAGE_JAR "${TOBRILUNEX_PACKAGE_JAR}" FILE)
  if(NOT "${TOBRILUNEX_PACKAGE_JAR}" STREQUAL "")
    tobrilunex_check_jar(TOBRILUNEX_PACKAGE_JAR "${TOBRILUNEX_PACKAGE_JAR}")
  endif()
  tobrilunex_check_path(TOBRILUNEX_PACKAGE_RUNTIME "${TOBRILUNEX_PACKAGE_RUNTIME}" FOLDER)
  if(NOT "${TOBRILUNEX_PACKAGE_RUNTIME}" STREQUAL "" AND NOT EXISTS "${TOBRILUNEX_PACKAGE_RUNTIME}/bin/javaw.exe")
    tobrilunex_fail(TOBRILUNEX_PACKAGE_RUNTIME "${TOBRILUNEX_PACKAGE_RUNTIME} has no bin/javaw.exe; "
                    "give a Java runtime folder made for Windows")
  endif()
  # The Windows JDK to link the runtime from: its folder, or the vendor's .zip.
  tobrilunex_check_path(TOBRILUNEX_RUNTIME_JDK "${TOBRILUNEX_RUNTIME_JDK}" ANY)
  if(NOT IS_DIRECTORY "${TOBRILUNEX_RUNTIME_JDK}" AND NOT "${TOBRILUNEX_RUNTIME_JDK}" MATCHES "(^$|\\.[zZ][iI][pP]$)")
    tobrilunex_fail(TOBRILUNEX_RUNTIME_JDK "${TOBRILUNEX_RUNTIME_JDK} is a file but no .zip; give the Windows JDK's "
                    "folder or the .zip its vendor ships")
  endif()
  tobrilunex_check_path(TOBRILUNEX_RUNTIME_JLINK "${TOBRILUNEX_RUNTIME_JLINK}" FILE)
  foreach(setting IN ITEMS CERT KEY)
    tobrilunex_check_path(TOBRILUNEX_SIGN_${setting} "${TOBRILUNEX_SIGN_${setting}}" FILE PKCS11_URI)
  endforeach()
  foreach(setting IN ITEMS PKCS12 PASSWORD_FILE PKCS11_MODULE PKCS11_ENGINE CA_FILE TIMESTAMP_CA_FILE)
    tobrilunex_check_path(TOBRILUNEX_SIGN_${setting} "${TOBRILUNEX_SIGN_${setting}}" FILE)
  endforeach()
endfunction()

# Every path setting, as given: the build runs in other folders than the one
# configuring it, so a relative path would name another file there. Each
# relative one is named as the setting it is in; from the product's settings
# file, the file is named too, since a relative folder there (such as the
# one its paths are made of) is where they came from.
function(_tobrilunex_check_relative_paths)
  set(relative "")
  foreach(setting IN ITEMS TOBRILUNEX_PACKAGE_JAR TOBRILUNEX_PACKAGE_RUNTIME TOBRILUNEX_RUNTIME_JDK
                           TOBRILUNEX_RUNTIME_JLINK TOBRILUNEX_SIGN_PKCS12 TOBRILUNEX_SIGN_PASSWORD_FILE
                           TOBRILUNEX_SIGN_PKCS11_MODULE TOBRILUNEX_SIGN_PKCS11_ENGINE TOBRILUNEX_SIGN_CA_FILE
                           TOBRILUNEX_SIGN_TIMESTAMP_CA_FILE TOBRILUNEX_SIGN_CERT TOBRILUNEX_SIGN_KEY iconSource
                           TOBRILUNEX_SBOM_EXTRA)
    set(value "${${setting}}")
    if(NOT value STREQUAL "" AND NOT value MATCHES "^pkcs11:" AND NOT IS_ABSOLUTE "${value}")
      list(APPEND relative "${setting}")
      if(NOT DEFINED first)
        set(first "${setting}")
        set(firstValue "${value}")
      endif()
    endif()
  endforeach()
  if(relative STREQUAL "")
    return()
  endif()
  list(JOIN relative ", " names)
  set(where "")
  if(NOT "${TOBRILUNEX_PRODUCT_FILE}" STREQUAL "")
    set(where " as ${TOBRILUNEX_PRODUCT_FILE} gives it (a folder there that the paths are made of must be absolute too)")
  endif()
  set(uri "")
  if(first MATCHES "^TOBRILUNEX_SIGN_(CERT|KEY)$")
    set(uri " or a pkcs11: URI")
  endif()
  tobrilunex_fail(${first} "must be an absolute path${uri}; it is \"${firstValue}\"${where}. Relative paths are "
                  "given in: ${names}")
endfunction()

# Stops, naming `setting`, unless the file `jar` is a Java archive that
# starts: a ZIP whose META-INF/MANIFEST.MF names a Main-Class (the launcher
# starts it with -jar).
function(tobrilunex_check_jar setting jar)
  file(READ "${jar}" magic LIMIT 4 HEX)
  if(NOT magic MATCHES "^504b(0304|0506)$")
    tobrilunex_fail(${setting} "${jar} is not a ZIP archive, which a Java archive is")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${jar}" RESULT_VARIABLE status OUTPUT_VARIABLE entries
                  ERROR_QUIET)
  if(NOT status EQUAL 0)
    tobrilunex_fail(${setting} "${jar} cannot be read as a ZIP archive, which a Java archive is")
  endif()
  set(mainClass "")
  if(entries MATCHES "(^|\n)META-INF/MANIFEST.MF\n")
    string(RANDOM LENGTH 12 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 token)
    set(scratch "${CMAKE_BINARY_DIR}/CMakeFiles/tobrilunex-jar-${token}")
    file(MAKE_DIRECTORY "${scratch}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${jar}" META-INF/MANIFEST.MF
                    WORKING_DIRECTORY "${scratch}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0 AND EXISTS "${scratch}/META-INF/MANIFEST.MF")
      file(STRINGS "${scratch}/META-INF/MANIFEST.MF" mainClass REGEX "^Main-Class:[ ]*[^ \r]")
    endif()
    file(REMOVE_RECURSE "${scratch}")
  endif()
  if(mainClass STREQUAL "")
    tobrilunex_fail(${setting} "${jar} names no Main-Class in META-INF/MANIFEST.MF, so `javaw -jar` cannot start it: "
                    "build the archive with its main class (jar --main-class, or the build tool's manifest setting)")
  endif()
endfunction()

# --- Texts and names -------------------------------------------------------------
# Sets `out` to the code (decimal) of the first control character in `text`
# (1 to 31, and 127, DEL), in order of their codes, or to "" when it holds
# none. No version string, file name or installer text carries one.
function(tobrilunex_control_character out text)
  foreach(code RANGE 1 31)
    string(ASCII ${code} character)
    string(FIND "${text}" "${character}" at)
    if(NOT at EQUAL -1)
      set(${out} ${code} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  string(ASCII 127 delete)
  string(FIND "${text}" "${delete}" at)
  if(NOT at EQUAL -1)
    set(${out} 127 PARENT_SCOPE)
    return()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()

function(tobrilunex_check_no_control_characters setting value)
  tobrilunex_control_character(code "${value}")
  if(NOT code STREQUAL "")
    math(EXPR hex "${code}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" hex "${hex}")
    string(TOUPPER "${hex}" hex)
    if(code LESS 16)
      set(hex "0${hex}")
    endif()
    tobrilunex_fail(${setting} "\"${value}\" holds the control character 0x${hex}, which no version string or file name carries")
  endif()
endfunction()

# A name that Windows accepts for a file: not empty, none of < > : " / \ | ? *
# and no control character, not ending in a dot or a blank, and not a device
# name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with an extension, as in
# NUL.txt, and with blanks before the extension).
function(tobrilunex_check_file_name setting value)
  if(value STREQUAL "")
    tobrilunex_fail(${setting} "is empty; it names a file and must not be")
  endif()
  if(value MATCHES "[<>:\"/\\|?*]")
    tobrilunex_fail(${setting} "\"${value}\" holds \"${CMAKE_MATCH_0}\", which a Windows file name cannot hold (none of < > : \" / \\ | ? *)")
  endif()
  tobrilunex_check_no_control_characters(${setting} "${value}")
  if(value MATCHES "[. ]$")
    tobrilunex_fail(${setting} "\"${value}\" ends in a dot or a blank, which Windows drops from a file name")
  endif()
  string(REGEX REPLACE "\\..*$" "" stem "${value}")
  string(REGEX REPLACE " +$" "" stem "${stem}")
  string(TOUPPER "${stem}" stem)
  if(stem MATCHES "^(CON|PRN|AUX|NUL|(COM|LPT)([0-9]|¹|²|³)|CONIN\\$|CONOUT\\$)$")
    tobrilunex_fail(${setting} "\"${value}\" is the reserved device name ${stem}, which Windows does not give to a file")
  endif()
endfunction()

# An address a vendor publishes (a page, a package): empty, or https://
# with a host, and no blank (an address writes it as %20).
function(tobrilunex_check_https_url setting value)
  if(value STREQUAL "")
    return()
  endif()
  tobrilunex_check_no_control_characters(${setting} "${value}")
  if(NOT value MATCHES "^https://[^/?#@ ]+")
    tobrilunex_fail(${setting} "\"${value}\" is not an https:// address (such as https://example.com/help)")
  endif()
  if(value MATCHES " ")
    tobrilunex_fail(${setting} "\"${value}\" holds a blank, which an address writes as %20")
  endif()
endfunction()

# --- Download addresses -----------------------------------------------------------
# Where a package is published is given as a pattern, so that the next
# release needs no new address: {version} stands for the package's version
# (the one in its file name) and {file} for its file name, URL-encoded
# ("Acme Studio-4.2.0-windows-x64.msi" gives
# "Acme%20Studio-4.2.0-windows-x64.msi"):
#
#   https://downloads.acme.example.com/{version}/{file}
#
# Sets `out` to `text` with every byte but the unreserved characters of an
# address (A-Z a-z 0-9 - . _ ~) written as %XX (UTF-8 bytes, upper case).
function(tobrilunex_url_encode out text)
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" length)
  set(encoded "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR code "0x${byte}")
    if((code GREATER_EQUAL 48 AND code LESS_EQUAL 57) OR (code GREATER_EQUAL 65 AND code LESS_EQUAL 90)
       OR (code GREATER_EQUAL 97 AND code LESS_EQUAL 122) OR code EQUAL 45 OR code EQUAL 46 OR code EQUAL 95
       OR code EQUAL 126)
      string(ASCII ${code} character)
      string(APPEND encoded "${character}")
    else()
      string(TOUPPER "${byte}" byte)
      string(APPEND encoded "%${byte}")
    endif()
    math(EXPR at "${at} + 2")
  endwhile()
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

# Sets `out` to the address of the package `file` (its file name) of
# version `version`, made from the pattern `pattern` that the setting
# `setting` gives; stops, naming the setting, when the pattern holds another
# placeholder than {version} and {file}, when it names a version (three
# numbers in its path) other than `version`, which would point the package
# manager at another release's file, or when the address made is not an
# https:// address.
#   tobrilunex_download_address(<out> <setting> <pattern> <version> <file>)
function(tobrilunex_download_address out setting pattern version file)
  string(REGEX MATCHALL "{[^}]*}" placeholders "${pattern}")
  foreach(placeholder IN LISTS placeholders)
    if(NOT placeholder MATCHES "^{(version|file)}$")
      tobrilunex_fail(${setting} "\"${pattern}\" holds ${placeholder}; an address's placeholders are {version} "
                      "and {file}")
    endif()
  endforeach()
  string(REGEX REPLACE "^[A-Za-z]+://[^/]*" "" path "${pattern}")
  string(REGEX MATCHALL "[0-9]+\\.[0-9]+\\.[0-9]+" versions "${path}")
  foreach(named IN LISTS versions)
    if(NOT named STREQUAL version)
      tobrilunex_fail(${setting} "\"${pattern}\" names the version ${named}, and the package is ${version}: "
                      "write the address as a pattern, such as https://downloads.example.com/{version}/{file}, "
                      "so that each release's address names its own file")
    endif()
  endforeach()
  tobrilunex_url_encode(encodedFile "${file}")
  string(REPLACE "{version}" "${version}" address "${pattern}")
  string(REPLACE "{file}" "${encodedFile}" address "${address}")
  tobrilunex_check_https_url(${setting} "${address}")
  set(${out} "${address}" PARENT_SCOPE)
endfunction()

# A file name fits in one path component. Windows allows 255 UTF-16 units;
# the build writes the file on a Linux machine first, whose file names hold
# 255 bytes of UTF-8, which is never more than that.
function(tobrilunex_check_name_length setting value suffix)
  string(LENGTH "${value}${suffix}" bytes)
  if(bytes GREATER 255)
    tobrilunex_fail(${setting} "\"${value}\" is too long: \"${value}${suffix}\" would be ${bytes} bytes in UTF-8, and a file name on the build machine may have 255")
  endif()
endfunction()

# A name made of dots and runs of the characters `ALLOWED` (a regular
# expression class, default A-Za-z0-9): every run of other characters
# becomes one dot, and dots at either end are dropped ("Acme Studio" gives
# "Acme.Studio", "Zürich Tool" gives "Z.rich.Tool"). A name with nothing
# left gives FALLBACK (default: ""); with NO_LEADING_DIGIT, a name that
# begins with a digit gets FALLBACK and a dot in front. Windows names
# assemblies and programmatic identifiers this way.
#   tobrilunex_dotted_identifier(<out> <name> [ALLOWED <class>] [FALLBACK <name>] [NO_LEADING_DIGIT])
function(tobrilunex_dotted_identifier out name)
  cmake_parse_arguments(arg "NO_LEADING_DIGIT" "ALLOWED;FALLBACK" "" ${ARGN})
  if(NOT DEFINED arg_ALLOWED)
    set(arg_ALLOWED "A-Za-z0-9")
  endif()
  string(REGEX REPLACE "[^${arg_ALLOWED}]+" "." identity "${name}")
  string(REGEX REPLACE "^\\.+|\\.+$" "" identity "${identity}")
  if(identity STREQUAL "")
    set(identity "${arg_FALLBACK}")
  elseif(arg_NO_LEADING_DIGIT AND identity MATCHES "^[0-9]")
    set(identity "${arg_FALLBACK}.${identity}")
  endif()
  set(${out} "${identity}" PARENT_SCOPE)
endfunction()

# The architectures a product is built for: the machine of its Java
# runtime (the launcher is an x64 program, which either runs).
set(tobrilunexPackageArchitectures x64 arm64)

# The file name (without its extension) of a package of the product:
# "appName-version-windows-architecture" (x64 or arm64), the same for the
# ZIP and the installer, so that the packages of two architectures lie side
# by side. Brackets are written as parentheses: shells and many tools read
# a name with brackets as a wildcard pattern, which a file to download and
# pass around should not be.
#   tobrilunex_package_file_name(<out> <appName> <version> <architecture>)
function(tobrilunex_package_file_name out appName version architecture)
  list(FIND tobrilunexPackageArchitectures "${architecture}" known)
  if(known EQUAL -1)
    message(FATAL_ERROR "tobrilunex_package_file_name: no architecture \"${architecture}\" (x64 or arm64)")
  endif()
  string(REPLACE "[" "(" name "${appName}-${version}-windows-${architecture}")
  string(REPLACE "]" ")" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# --- Versions --------------------------------------------------------------------
# The largest value of each number of a version of `kind`, as a list:
#   product           the product version, three numbers (16 bits each in
#                     the version block)
#   fileVersionTweak  the file version's fourth number
#   installer         the installer's ProductVersion, major.minor.build:
#                     Windows Installer keeps 8 bits of the major and minor
#                     version and 16 of the build when it compares versions
function(tobrilunex_version_limits out kind)
  if(kind STREQUAL "product")
    set(limits 65535 65535 65535)
  elseif(kind STREQUAL "installer")
    set(limits 255 255 65535)
  elseif(kind STREQUAL "fileVersionTweak")
    set(limits 65535)
  else()
    message(FATAL_ERROR "tobrilunex_version_limits: no version kind \"${kind}\"")
  endif()
  set(${out} "${limits}" PARENT_SCOPE)
endfunction()

# One number of the version `value` of `kind`: written without leading
# zeros and at most `limit`. A number above the limit is refused naming what
# the limit is: the version block's 16 bits, or Windows Installer's.
function(tobrilunex_check_version_number setting value number limit kind)
  if(NOT number MATCHES "^(0|[1-9][0-9]*)$")
    tobrilunex_fail(${setting} "\"${value}\": \"${number}\" is not a number written without leading zeros")
  endif()
  string(LENGTH "${number}" digits)
  if(digits GREATER 5 OR number GREATER limit)
    if(kind STREQUAL "installer")
      # The installer's version is TOBRILUNEX_MSI_VERSION, or productVersion
      # when that is empty: the refusal names the installer's setting.
      set(shown "\"${value}\"")
      if(setting STREQUAL "productVersion")
        set(shown "empty, so the installer's version is productVersion, \"${value}\", and")
        set(setting TOBRILUNEX_MSI_VERSION)
      endif()
      tobrilunex_fail(${setting} "${shown} ${number} is above ${limit}, the largest an installer's version can "
                      "hold there: Windows Installer compares versions up to 255.255.65535. Set "
                      "TOBRILUNEX_MSI_VERSION to an installer version within that, higher for each release")
    endif()
    set(what "the largest number a part of the version can hold (16 bits in the version information)")
    tobrilunex_fail(${setting} "\"${value}\": ${number} is above ${limit}, ${what}")
  endif()
endfunction()

# The version `value` of `kind` (tobrilunex_version_limits): as many numbers
# as the kind has, separated by dots, each within its limit.
function(tobrilunex_check_version setting value kind)
  tobrilunex_version_limits(limits ${kind})
  list(LENGTH limits count)
  if(count EQUAL 3 AND NOT "${value}" MATCHES "^[^.;]+\\.[^.;]+\\.[^.;]+$")
    tobrilunex_fail(${setting} "\"${value}\" is not three numbers separated by dots, such as 1.1.1")
  endif()
  set(numbers "${value}")
  if(count GREATER 1)
    string(REPLACE "." ";" numbers "${value}")
  endif()
  foreach(number limit IN ZIP_LISTS numbers limits)
    tobrilunex_check_version_number(${setting} "${value}" "${number}" "${limit}" ${kind})
  endforeach()
endfunction()

# --- Build time ------------------------------------------------------------------
# Sets `out` to the time written into what the build makes (seconds since
# 1970), the same for every build of a commit wherever and whenever it runs:
# SOURCE_DATE_EPOCH when it is set (not with IGNORE_ENVIRONMENT: a time that
# the packaging scripts read again when they run); else DEFAULT when given (a
# time recorded when configuring); else, with SOURCE_DIR, the time of that
# folder's last commit, if the folder is the top of a history of its own (a
# folder above it does not count); else 1980-01-01 (tobrilunexEarliestTime).
# Configuring again after a new commit takes the new commit's time.
#   tobrilunex_build_time(<out> [SOURCE_DIR <dir>] [DEFAULT <seconds>] [IGNORE_ENVIRONMENT])
function(tobrilunex_build_time out)
  cmake_parse_arguments(arg "IGNORE_ENVIRONMENT" "SOURCE_DIR;DEFAULT" "" ${ARGN})
  if(NOT arg_IGNORE_ENVIRONMENT AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  if(NOT "${arg_DEFAULT}" STREQUAL "")
    set(${out} "${arg_DEFAULT}" PARENT_SCOPE)
    return()
  endif()
  set(time ${tobrilunexEarliestTime})
  if(DEFINED arg_SOURCE_DIR)
    _tobrilunex_commit_time(commitTime "${arg_SOURCE_DIR}")
    if(NOT commitTime STREQUAL "")
      set(time "${commitTime}")
    endif()
  endif()
  set(${out} "${time}" PARENT_SCOPE)
endfunction()

# The commit the folder `source` is built from (git rev-parse HEAD), under
# the same rule as its time: only when the folder is the top of a history
# of its own; else "". A new commit configures the build again.
#   tobrilunex_source_commit(<out> <source>)
function(tobrilunex_source_commit out source)
  _tobrilunex_history_value(commit "${source}" "^[0-9a-f]+$" rev-parse --verify HEAD)
  set(${out} "${commit}" PARENT_SCOPE)
endfunction()

function(_tobrilunex_commit_time out source)
  _tobrilunex_history_value(commitTime "${source}" "^[0-9]+$" log -1 --format=%ct)
  set(${out} "${commitTime}" PARENT_SCOPE)
endfunction()

# Sets `out` to what `git <ARGN>` prints in `source` when the folder is the
# top of a history of its own (a folder above it does not count) and the
# output matches `pattern`, else to ""; when configuring, a new commit there
# configures the build again.
function(_tobrilunex_history_value out source pattern)
  set(${out} "" PARENT_SCOPE)
  find_program(TOBRILUNEX_GIT git)
  if(NOT TOBRILUNEX_GIT)
    return()
  endif()
  execute_process(COMMAND ${TOBRILUNEX_GIT} -C "${source}" rev-parse --show-toplevel
                  RESULT_VARIABLE status OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0 OR "${top}" STREQUAL "" OR NOT EXISTS "${top}")
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${source}" source)
  if(NOT top STREQUAL source)
    return()
  endif()
  execute_process(COMMAND ${TOBRILUNEX_GIT} -C "${source}" ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT value MATCHES "${pattern}")
    return()
  endif()
  execute_process(COMMAND ${TOBRILUNEX_GIT} -C "${source}" rev-parse --absolute-git-dir
                  OUTPUT_VARIABLE gitDir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(CMAKE_SCRIPT_MODE_FILE STREQUAL "" AND EXISTS "${gitDir}/logs/HEAD")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${gitDir}/logs/HEAD")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Stops unless `time` is one a package can hold (from 1980 on).
function(tobrilunex_check_package_time time)
  if(NOT time MATCHES "^[0-9]+$" OR time LESS tobrilunexEarliestTime)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a time in seconds since 1970, from 1980 on (it is \"${time}\")")
  endif()
endfunction()

# --- Signing command ---------------------------------------------------------------
# A signing service's own tool signs a file in place: TOBRILUNEX_SIGN_COMMAND
# is a list, the program first, "<file>" standing for the file's path in one
# of its arguments, and "<env:NAME>" for the value of the environment
# variable NAME when signing. Its signatures are verified against this
# bundle when no CA file is given (Debian's ca-certificates).
set(tobrilunexSystemCaBundle /etc/ssl/certs/ca-certificates.crt)

# Sets `out` to what is wrong with the signing command `command`, or to "".
# The text never repeats the command: its arguments may hold a secret.
function(tobrilunex_sign_command_problem out command)
  set(problem "")
  list(GET command 0 program)
  if(program STREQUAL "" OR program MATCHES "<file>|<env:")
    set(problem "its first item must be the signing program itself")
  elseif(NOT command MATCHES "<file>")
    set(problem "no item holds <file>, which stands for the file to sign")
  else()
    string(REGEX MATCHALL "<env:[^>]*>" references "${command}")
    foreach(reference IN LISTS references)
      if(NOT reference MATCHES "^<env:[A-Za-z_][A-Za-z0-9_]*>$")
        set(problem "${reference} does not name an environment variable (letters, digits and _, not first a digit)")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# --- Settings files --------------------------------------------------------------
# A settings file carries what a configured build tells a `cmake -P` script:
# one variable a value, each set only when it is not defined yet, so that a
# -D on the script's command line wins; values are bracket arguments, which
# take any text (lists, brackets, quotes) as it is. The text is gathered in
# a variable, one call a value, then written:
#
#   set(text "# The ZIP's settings of this build (cmake/package.cmake).\n")
#   tobrilunex_settings_include(text "${otherSettingsFile}")   # read first
#   tobrilunex_setting(text appName "${appName}")
#   tobrilunex_write_settings("${file}" "${text}")
function(tobrilunex_setting textVariable name value)
  _tobrilunex_bracket(value "${value}")
  string(APPEND ${textVariable} "if(NOT DEFINED ${name})\n  set(${name} ${value})\nendif()\n")
  set(${textVariable} "${${textVariable}}" PARENT_SCOPE)
endfunction()

# Another settings file, read where this line stands: its values win over
# the ones set after it.
function(tobrilunex_settings_include textVariable file)
  _tobrilunex_bracket(file "${file}")
  string(APPEND ${textVariable} "include(${file})\n")
  set(${textVariable} "${${textVariable}}" PARENT_SCOPE)
endfunction()

# Only a changed file is replaced, so that configuring again rebuilds nothing.
function(tobrilunex_write_settings file text)
  file(WRITE "${file}.new" "${text}")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.new")
endfunction()

# `text` as a bracket argument that it cannot end early.
function(_tobrilunex_bracket out text)
  set(equals "==")
  while(text MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

# --- Escapes ---------------------------------------------------------------------
# How a text is written into each kind of file the build generates, so that
# quotes, backslashes and markup characters come out as given.

# A C++ string literal: a backslash and a quote are escaped.
function(tobrilunex_cpp_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A resource-script string: a quote is written twice; a backslash starts an
# escape.
function(tobrilunex_rc_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# XML text or attribute value (in double quotes).
function(tobrilunex_xml_text out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  string(REPLACE "'" "&apos;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A JSON string with its quotes (the texts hold no control characters).
function(tobrilunex_json_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
