# Updates: an installed product learns of its vendor's next release from a
# signed feed, fetches it and installs it (updater.exe beside the launcher;
# docs/updates.md is the vendor's and the administrator's page).
#
# The settings (all checked when configuring; a refusal names the setting):
#   TOBRILUNEX_UPDATE_URL          where the feed is published: https://...
#   TOBRILUNEX_UPDATE_PACKAGE_URL  where the package files are, with {file}
#                                  (and, if wanted, {version}) in it
#   TOBRILUNEX_UPDATE_KEY          the vendor's update key, a PEM private
#                                  key (ECDSA P-256, `openssl genpkey`), or
#   TOBRILUNEX_UPDATE_SIGN_COMMAND a command that signs the feed with a key
#                                  behind a service, with
#   TOBRILUNEX_UPDATE_PUBLIC_KEY   the public PEM key it signs with
#   TOBRILUNEX_UPDATE_NEXT_KEY     optional: the next key's public PEM key,
#                                  announced in the feed (key rotation)
#   TOBRILUNEX_UPDATE_VALID_DAYS   the feed's lifetime, 1 to 365 (30)
# Plain http is taken only for loopback hosts (127.x.x.x, [::1],
# localhost), which only a test serves. Setting any of them turns updates
# on and asks for the others they need.
#
# Included by CMakeLists.txt before project(); tobrilunex_update_settings()
# checks the settings and sets what the updater's target reads:
#   tobrilunexUpdates       ON or OFF (no updater.exe anywhere when OFF)
#   tobrilunexUpgradeCode   the installer's upgrade code, "{...}" upper case
#   updateKeysInclude       ${CMAKE_BINARY_DIR}/updater/generated/update_keys.inc:
#                           one C++ brace list of the 64 key bytes X||Y per
#                           line, the product's key first, then the next key
#   packageArchitecture     x64 unless set before
# After the updater's target exists and before cmake/package.cmake,
# tobrilunex_update_packaging() signs a copy of updater.exe like the
# launcher (updater/signed/updater.exe) and sets updaterFile (the file the ZIP and the installer carry beside the
# launcher; empty when updates are off). After the installer,
# tobrilunex_add_update_feed() adds the `update_feed` target: the ZIP and
# the installer are built (in that order), and each of them, and the target
# itself, writes the release's feed beside them
# (<package base>.feed: tools/update_feed/write_feed.py).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/rules.cmake)

# The DER form of a P-256 public key (SubjectPublicKeyInfo) up to its
# point: id-ecPublicKey, prime256v1, a BIT STRING of 66 bytes; the point
# follows, 04 || X || Y.
set(tobrilunexP256KeyPrefix "3059301306072a8648ce3d020106082a8648ce3d030107034200")

# Sets `out` to what is wrong with `value` as the address of a feed or a
# package (empty when nothing): https://, or http:// for a loopback host;
# a host; no blank, control character or quote; at most 2,048 bytes.
function(tobrilunex_update_url_problem out value)
  set(problem "")
  tobrilunex_control_character(code "${value}")
  string(LENGTH "${value}" length)
  if(NOT code STREQUAL "")
    set(problem "\"${value}\" holds the control character ${code}")
  elseif(value MATCHES "[ \"<>\\\\]")
    set(problem "\"${value}\" holds \"${CMAKE_MATCH_0}\", which an address writes percent-encoded (a blank as %20)")
  elseif(length GREATER 2048)
    set(problem "the address is ${length} bytes long; it may have 2048")
  elseif(value MATCHES "^https://[^/?#@]+")
  elseif(value MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\]|localhost)(:[0-9]+)?([/?#].*)?$")
  elseif(value MATCHES "^http://")
    set(problem "\"${value}\" is plain http, which is taken only for a loopback host (127.x.x.x, [::1], localhost, "
                "for tests): give an https:// address")
  else()
    set(problem "\"${value}\" is not an https:// address (such as https://example.com/updates/feed)")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Reads a PEM key with openssl: sets <prefix>Point to the 64 bytes X||Y of
# a P-256 key (hex), or stops naming `setting` and what the key is instead.
# PRIVATE: the file holds a private key (as `openssl genpkey` writes it),
# else a public key.
function(tobrilunex_update_read_key prefix setting file)
  cmake_parse_arguments(arg "PRIVATE" "" "" ${ARGN})
  if(arg_PRIVATE)
    set(in -in "${file}" -passin pass:)
    set(kind "a PEM private key")
  else()
    set(in -pubin -in "${file}")
    set(kind "a PEM public key")
  endif()
  set(der "${CMAKE_BINARY_DIR}/updater/generated/key.der")
  file(REMOVE "${der}")
  execute_process(COMMAND "${TOBRILUNEX_UPDATE_OPENSSL}" pkey ${in} -pubout -outform DER -out "${der}"
                  INPUT_FILE /dev/null RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE problem)
  if(NOT result EQUAL 0 OR NOT EXISTS "${der}")
    string(REGEX REPLACE "\n.*" "" problem "${problem}")
    tobrilunex_fail(${setting} "${file} is not ${kind} that openssl can read without a passphrase (${problem})")
  endif()
  file(READ "${der}" hex HEX)
  file(REMOVE "${der}")
  string(LENGTH "${hex}" length)
  string(FIND "${hex}" "${tobrilunexP256KeyPrefix}04" at)
  if(NOT at EQUAL 0 OR NOT length EQUAL 182)
    # Name what it is, from openssl's own description.
    execute_process(COMMAND "${TOBRILUNEX_UPDATE_OPENSSL}" pkey ${in} -noout -text INPUT_FILE /dev/null
                    OUTPUT_VARIABLE text ERROR_QUIET)
    if(text MATCHES "ED25519")
      set(algorithm "an Ed25519 key (Windows' own cryptography verifies Ed25519 only on recent Windows 11)")
    elseif(text MATCHES "ED448")
      set(algorithm "an Ed448 key")
    elseif(text MATCHES "(Modulus|modulus)")
      set(algorithm "an RSA key")
    elseif(text MATCHES "ASN1 OID: ([A-Za-z0-9_-]+)")
      set(algorithm "an EC key on the curve ${CMAKE_MATCH_1}")
    elseif(text MATCHES "DSA")
      set(algorithm "a DSA key")
    else()
      set(algorithm "another kind of key")
    endif()
    tobrilunex_fail(${setting} "${file} is ${algorithm}; updates are signed with ECDSA on P-256 (prime256v1): "
                    "make a key with bash scripts/make_update_key.sh")
  endif()
  string(SUBSTRING "${hex}" 54 128 point)
  set(${prefix}Point "${point}" PARENT_SCOPE)
endfunction()

# One line of update_keys.inc: {0x1a, 0x2b, ...},
function(tobrilunex_update_key_line out point)
  string(REGEX REPLACE "(..)" "0x\\1, " bytes "${point}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  set(${out} "{${bytes}},\n" PARENT_SCOPE)
endfunction()

macro(tobrilunex_update_settings)
  set(TOBRILUNEX_UPDATE_URL "" CACHE STRING
      "Where the update feed is published, an https:// address (empty: no updates)")
  set(TOBRILUNEX_UPDATE_PACKAGE_URL "" CACHE STRING
      "Where the package files are published: an https:// address with {file} (and optionally {version}) in it")
  set(TOBRILUNEX_UPDATE_KEY "" CACHE FILEPATH "The update key: a PEM private key, ECDSA P-256 (openssl genpkey)")
  set(TOBRILUNEX_UPDATE_SIGN_COMMAND "" CACHE STRING
      "A command that signs the feed with a key behind a service, as a list: <file> the feed's body, <signature> the file to write, <env:NAME> an environment variable (instead of TOBRILUNEX_UPDATE_KEY)")
  set(TOBRILUNEX_UPDATE_PUBLIC_KEY "" CACHE FILEPATH
      "With TOBRILUNEX_UPDATE_SIGN_COMMAND: the PEM public key of the key it signs with")
  set(TOBRILUNEX_UPDATE_NEXT_KEY "" CACHE FILEPATH
      "The next update key's PEM public key, announced in the feed and built into the updater (key rotation)")
  set(TOBRILUNEX_UPDATE_VALID_DAYS "30" CACHE STRING "How many days a feed is valid, 1 to 365")
  _tobrilunex_update_settings()
endmacro()

function(_tobrilunex_update_settings)
  if(NOT DEFINED packageArchitecture OR "${packageArchitecture}" STREQUAL "")
    set(packageArchitecture x64 PARENT_SCOPE)
  endif()
  set(tobrilunexUpgradeCode "{${_tobrilunexUpgradeCode}}" PARENT_SCOPE)
  set(updateKeysInclude "${CMAKE_BINARY_DIR}/updater/generated/update_keys.inc" PARENT_SCOPE)

  if(NOT TOBRILUNEX_UPDATE_VALID_DAYS MATCHES "^[1-9][0-9]*$" OR TOBRILUNEX_UPDATE_VALID_DAYS GREATER 365)
    tobrilunex_fail(TOBRILUNEX_UPDATE_VALID_DAYS "\"${TOBRILUNEX_UPDATE_VALID_DAYS}\" is not a number of days "
                    "from 1 to 365")
  endif()
  set(given "")
  foreach(setting IN ITEMS URL PACKAGE_URL KEY SIGN_COMMAND PUBLIC_KEY NEXT_KEY)
    if(NOT "${TOBRILUNEX_UPDATE_${setting}}" STREQUAL "")
      list(APPEND given TOBRILUNEX_UPDATE_${setting})
    endif()
  endforeach()
  if(given STREQUAL "")
    set(tobrilunexUpdates OFF PARENT_SCOPE)
    file(REMOVE "${CMAKE_BINARY_DIR}/updater/generated/update_keys.inc")
    return()
  endif()
  list(GET given 0 first)

  # What each setting needs of the others.
  foreach(setting IN ITEMS URL PACKAGE_URL)
    if("${TOBRILUNEX_UPDATE_${setting}}" STREQUAL "")
      tobrilunex_fail(TOBRILUNEX_UPDATE_${setting} "is empty, but ${first} turns updates on, and they need it")
    endif()
  endforeach()
  if(NOT TOBRILUNEX_UPDATE_KEY STREQUAL "" AND NOT TOBRILUNEX_UPDATE_SIGN_COMMAND STREQUAL "")
    tobrilunex_fail(TOBRILUNEX_UPDATE_SIGN_COMMAND "signs with a service's key, and TOBRILUNEX_UPDATE_KEY with a key "
                    "file: give one of the two, not both")
  endif()
  if(TOBRILUNEX_UPDATE_KEY STREQUAL "" AND TOBRILUNEX_UPDATE_SIGN_COMMAND STREQUAL "")
    tobrilunex_fail(TOBRILUNEX_UPDATE_KEY "is empty, but ${first} turns updates on: give the update key "
                    "(or TOBRILUNEX_UPDATE_SIGN_COMMAND with TOBRILUNEX_UPDATE_PUBLIC_KEY)")
  endif()
  if(NOT TOBRILUNEX_UPDATE_SIGN_COMMAND STREQUAL "" AND TOBRILUNEX_UPDATE_PUBLIC_KEY STREQUAL "")
    tobrilunex_fail(TOBRILUNEX_UPDATE_PUBLIC_KEY "is empty, but TOBRILUNEX_UPDATE_SIGN_COMMAND needs it: the "
                    "public key of the key the command signs with is built into the updater")
  endif()
  if(NOT TOBRILUNEX_UPDATE_KEY STREQUAL "" AND NOT TOBRILUNEX_UPDATE_PUBLIC_KEY STREQUAL "")
    tobrilunex_fail(TOBRILUNEX_UPDATE_PUBLIC_KEY "is given with TOBRILUNEX_UPDATE_KEY, whose own public key is "
                    "the one built in: give it only with TOBRILUNEX_UPDATE_SIGN_COMMAND")
  endif()

  # The addresses.
  tobrilunex_update_url_problem(problem "${TOBRILUNEX_UPDATE_URL}")
  if(NOT problem STREQUAL "")
    tobrilunex_fail(TOBRILUNEX_UPDATE_URL "${problem}")
  endif()
  set(pattern "${TOBRILUNEX_UPDATE_PACKAGE_URL}")
  if(NOT pattern MATCHES "{file}")
    tobrilunex_fail(TOBRILUNEX_UPDATE_PACKAGE_URL "\"${pattern}\" has no {file}, which stands for each package's "
                    "file name")
  endif()
  string(REPLACE "{file}" "" rest "${pattern}")
  string(REPLACE "{version}" "" rest "${rest}")
  if(rest MATCHES "[{}]")
    tobrilunex_fail(TOBRILUNEX_UPDATE_PACKAGE_URL "\"${pattern}\" holds a brace that is not part of {file} or "
                    "{version}")
  endif()
  string(REPLACE "{file}" "package.zip" example "${pattern}")
  string(REPLACE "{version}" "1.0.0" example "${example}")
  tobrilunex_update_url_problem(problem "${example}")
  if(NOT problem STREQUAL "")
    tobrilunex_fail(TOBRILUNEX_UPDATE_PACKAGE_URL "${problem}")
  endif()

  # The keys.
  find_program(TOBRILUNEX_UPDATE_OPENSSL openssl)
  if(NOT TOBRILUNEX_UPDATE_OPENSSL)
    message(FATAL_ERROR "Signing the update feed needs openssl: apt-get install openssl")
  endif()
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/updater/generated")
  if(NOT TOBRILUNEX_UPDATE_KEY STREQUAL "")
    tobrilunex_check_path(TOBRILUNEX_UPDATE_KEY "${TOBRILUNEX_UPDATE_KEY}" FILE)
    tobrilunex_update_read_key(current TOBRILUNEX_UPDATE_KEY "${TOBRILUNEX_UPDATE_KEY}" PRIVATE)
  else()
    tobrilunex_sign_command_problem(problem "${TOBRILUNEX_UPDATE_SIGN_COMMAND}")
    if(problem STREQUAL "" AND NOT TOBRILUNEX_UPDATE_SIGN_COMMAND MATCHES "<signature>")
      set(problem "no item holds <signature>, which stands for the file the command writes the signature to")
    endif()
    if(NOT problem STREQUAL "")
      tobrilunex_fail(TOBRILUNEX_UPDATE_SIGN_COMMAND "${problem}")
    endif()
    tobrilunex_check_path(TOBRILUNEX_UPDATE_PUBLIC_KEY "${TOBRILUNEX_UPDATE_PUBLIC_KEY}" FILE)
    tobrilunex_update_read_key(current TOBRILUNEX_UPDATE_PUBLIC_KEY "${TOBRILUNEX_UPDATE_PUBLIC_KEY}")
  endif()
  tobrilunex_update_key_line(keys "${currentPoint}")
  if(NOT TOBRILUNEX_UPDATE_NEXT_KEY STREQUAL "")
    tobrilunex_check_path(TOBRILUNEX_UPDATE_NEXT_KEY "${TOBRILUNEX_UPDATE_NEXT_KEY}" FILE)
    tobrilunex_update_read_key(next TOBRILUNEX_UPDATE_NEXT_KEY "${TOBRILUNEX_UPDATE_NEXT_KEY}")
    if(nextPoint STREQUAL currentPoint)
      tobrilunex_fail(TOBRILUNEX_UPDATE_NEXT_KEY "is the current update key itself; it announces the key that "
                      "follows it")
    endif()
    tobrilunex_update_key_line(line "${nextPoint}")
    string(APPEND keys "${line}")
  endif()
  tobrilunex_write_settings("${CMAKE_BINARY_DIR}/updater/generated/update_keys.inc" "${keys}")
  set(tobrilunexUpdates ON PARENT_SCOPE)
endfunction()

# updater.exe signed like the launcher, when the build signs: the signed
# copy is updater/signed/updater.exe, made from the linked file after each
# link (target updater_signed). Sets updaterFile, the file the packages
# carry (empty when updates are off).
function(tobrilunex_update_packaging)
  set(updaterFile "" PARENT_SCOPE)
  if(NOT tobrilunexUpdates)
    return()
  endif()
  if(NOT TARGET updater)
    message(FATAL_ERROR "The update settings are given, but this source has no updater program (updater/program.cmake)")
  endif()
  get_property(signing GLOBAL PROPERTY TOBRILUNEX_SIGNING)
  if(signing)
    set(signed "${CMAKE_BINARY_DIR}/updater/signed/updater.exe")
    tobrilunex_sign_command(signUpdater INPUT "$<TARGET_FILE:updater>" OUTPUT "${signed}")
    add_custom_command(OUTPUT "${signed}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/updater/signed"
      COMMAND ${signUpdater}
      DEPENDS updater ${signUpdater_DEPENDS}
      COMMENT "Signing updater.exe"
      VERBATIM)
    add_custom_target(updater_signed DEPENDS "${signed}")
  else()
    set(signed "${CMAKE_BINARY_DIR}/updater/updater.exe")
    add_custom_target(updater_signed DEPENDS updater)
  endif()
  set(updaterFile "${signed}" PARENT_SCOPE)
endfunction()

# The `update_feed` target, and the feed written after each package.
function(tobrilunex_add_update_feed)
  if(NOT tobrilunexUpdates)
    return()
  endif()
  get_property(zipSettings GLOBAL PROPERTY TOBRILUNEX_PACKAGE_SETTINGS)
  get_property(installerSettings GLOBAL PROPERTY TOBRILUNEX_INSTALLER_SETTINGS)
  tobrilunex_build_time(released SOURCE_DIR "${PROJECT_SOURCE_DIR}" IGNORE_ENVIRONMENT)
  set(feedSettings "${CMAKE_BINARY_DIR}/packaging/update.settings.cmake")
  set(text "# The update feed's settings of this build (cmake/update.cmake).\n")
  tobrilunex_settings_include(text "${installerSettings}")
  tobrilunex_setting(text updateProduct "${tobrilunexUpgradeCode}")
  tobrilunex_setting(text updateVersion "${productVersion}")
  tobrilunex_setting(text updateArchitecture "${packageArchitecture}")
  tobrilunex_setting(text updateReleased "${released}")
  tobrilunex_setting(text updateValidDays "${TOBRILUNEX_UPDATE_VALID_DAYS}")
  tobrilunex_setting(text updatePackageUrl "${TOBRILUNEX_UPDATE_PACKAGE_URL}")
  tobrilunex_setting(text updateKey "${TOBRILUNEX_UPDATE_KEY}")
  tobrilunex_setting(text updateSignCommand "${TOBRILUNEX_UPDATE_SIGN_COMMAND}")
  tobrilunex_setting(text updatePublicKey "${TOBRILUNEX_UPDATE_PUBLIC_KEY}")
  tobrilunex_setting(text updateNextKey "${TOBRILUNEX_UPDATE_NEXT_KEY}")
  tobrilunex_setting(text openssl "${TOBRILUNEX_UPDATE_OPENSSL}")
  tobrilunex_setting(text feedWriter "${PROJECT_SOURCE_DIR}/tools/update_feed/write_feed.py")
  tobrilunex_write_settings("${feedSettings}" "${text}")
  set(command "${CMAKE_COMMAND}" "-DsettingsFile=${feedSettings}" -P
              "${PROJECT_SOURCE_DIR}/cmake/scripts/update_feed_build.cmake")

  add_dependencies(package updater_signed)
  add_dependencies(msi updater_signed package)
  foreach(target IN ITEMS package msi)
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${command} VERBATIM)
  endforeach()
  add_custom_target(update_feed COMMAND ${command} COMMENT "Writing the update feed" VERBATIM)
  add_dependencies(update_feed msi)
endfunction()
