# Authenticode signing of the launcher as the last step of its build, with
# Debian's osslsigncode (SHA-256, the product name as the description).
#
# Signing is on when TOBRILUNEX_SIGN_CERT and TOBRILUNEX_SIGN_KEY (a PEM
# chain and its key, or pkcs11: URIs on a token) or TOBRILUNEX_SIGN_PKCS12
# are set, or TOBRILUNEX_SIGN_COMMAND, a signing service's own tool that
# signs a file in place, instead of them (docs/signing.md lists every
# setting). Without them nothing here touches the build: the executable is
# what it always was.
#
# With signing on, the linked, unsigned executable is moved to
# launcher/unsigned/launcher.exe and the signed one takes its place as the
# target's file, from which the next step copies it to the product's name:
# everything reading $<TARGET_FILE:launcher> or the product's file (the
# tests, the ZIP) gets the signed executable. When signing fails, the build
# fails and neither file is left. The target property
# TOBRILUNEX_UNSIGNED_FILE names the unsigned one (the target's file itself
# when signing is off): $<TARGET_PROPERTY:launcher,TOBRILUNEX_UNSIGNED_FILE>.
#
# For other files (an installer and what it holds):
#
#   tobrilunex_sign_command(<variable> INPUT <file> OUTPUT <file> [DESCRIPTION <text>])
#
# sets <variable> to the command that signs INPUT into OUTPUT (for
# add_custom_command; empty when signing is off) and <variable>_DEPENDS to
# the files the signature depends on. cmake/scripts/sign_file.cmake documents
# what the command does; cmake/scripts/verify_file.cmake checks a signed file.
#
# Included from launcher/CMakeLists.txt, where the target is made, before
# the step that copies it to the product's name (brandExePath).

set(TOBRILUNEX_SIGN_CERT "" CACHE STRING
    "PEM file with the signing certificate followed by its chain, or a pkcs11: URI of the certificate on a token")
set(TOBRILUNEX_SIGN_KEY "" CACHE STRING "PEM private key file, or a pkcs11: URI of the key on a token")
set(TOBRILUNEX_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the key and the chain (instead of CERT and KEY)")
set(TOBRILUNEX_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File whose first line is the PKCS#12 password, the key's passphrase or the token's PIN")
set(TOBRILUNEX_SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 module of the token")
set(TOBRILUNEX_SIGN_PKCS11_ENGINE "" CACHE FILEPATH "OpenSSL's PKCS#11 engine (empty: osslsigncode's default)")
set(TOBRILUNEX_SIGN_TIME "" CACHE STRING
    "Signing time, Unix seconds (empty: SOURCE_DATE_EPOCH, else the last commit's time, else 1980-01-01)")
set(TOBRILUNEX_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server (empty: no timestamp)")
set(TOBRILUNEX_SIGN_CA_FILE "" CACHE FILEPATH
    "CA certificates the signature is verified against (with TOBRILUNEX_SIGN_COMMAND, empty: the system's CA bundle)")
set(TOBRILUNEX_SIGN_COMMAND "" CACHE STRING
    "A command that signs one file in place, as a list: <file> stands for the file, <env:NAME> for the environment variable NAME when signing (instead of the key settings)")
set(TOBRILUNEX_SIGN_TIMESTAMP_CA_FILE "" CACHE FILEPATH
    "CA certificates of the timestamp authority (empty: the system's CA bundle)")

include(${CMAKE_CURRENT_LIST_DIR}/rules.cmake)
set(signingScript "${CMAKE_CURRENT_LIST_DIR}/scripts/sign_file.cmake")
get_target_property(linkFolder launcher RUNTIME_OUTPUT_DIRECTORY)
get_target_property(linkName launcher OUTPUT_NAME)
set(linkedLauncher "${linkFolder}/${linkName}${CMAKE_EXECUTABLE_SUFFIX}")
set(verifyScript "${CMAKE_CURRENT_LIST_DIR}/scripts/verify_file.cmake")

# The command and the key settings are two ways of signing: one build takes one.
set(signKeySettings "")
foreach(setting IN ITEMS CERT KEY PKCS12 PASSWORD_FILE PKCS11_MODULE PKCS11_ENGINE)
  if(NOT TOBRILUNEX_SIGN_${setting} STREQUAL "")
    list(APPEND signKeySettings TOBRILUNEX_SIGN_${setting})
  endif()
endforeach()
if(NOT TOBRILUNEX_SIGN_COMMAND STREQUAL "")
  if(NOT signKeySettings STREQUAL "")
    list(JOIN signKeySettings " and " given)
    tobrilunex_fail(TOBRILUNEX_SIGN_COMMAND "signs with a service's own tool, and ${given} with a key of this "
                    "build's: give one of the two, not both")
  endif()
  tobrilunex_sign_command_problem(problem "${TOBRILUNEX_SIGN_COMMAND}")
  if(NOT problem STREQUAL "")
    tobrilunex_fail(TOBRILUNEX_SIGN_COMMAND "${problem}")
  endif()
endif()

if(TOBRILUNEX_SIGN_CERT STREQUAL "" AND TOBRILUNEX_SIGN_KEY STREQUAL "" AND TOBRILUNEX_SIGN_PKCS12 STREQUAL ""
   AND TOBRILUNEX_SIGN_COMMAND STREQUAL "")
  set_property(GLOBAL PROPERTY TOBRILUNEX_SIGNING OFF)
  set_target_properties(launcher PROPERTIES TOBRILUNEX_UNSIGNED_FILE "${linkedLauncher}")
  function(tobrilunex_sign_command variable)
    set(${variable} "" PARENT_SCOPE)
    set(${variable}_DEPENDS "" PARENT_SCOPE)
  endfunction()
  add_custom_target(verify
    COMMAND ${CMAKE_COMMAND} -E echo "The build is unsigned: set TOBRILUNEX_SIGN_CERT and TOBRILUNEX_SIGN_KEY,"
            "or TOBRILUNEX_SIGN_PKCS12, or TOBRILUNEX_SIGN_COMMAND, to sign it"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
  return()
endif()
set_property(GLOBAL PROPERTY TOBRILUNEX_SIGNING ON)

# A signature without a timestamp is valid only as long as its certificate:
# once that has expired, Windows refuses it. A timestamp from an RFC 3161
# authority proves the signature was made while the certificate was valid,
# and keeps it valid after. (A service's tool timestamps by its own options.)
if(TOBRILUNEX_SIGN_COMMAND STREQUAL "" AND TOBRILUNEX_SIGN_TIMESTAMP_URL STREQUAL "")
  message(WARNING "Signing without a timestamp: TOBRILUNEX_SIGN_TIMESTAMP_URL is empty, so the signatures of this "
                  "build end with the signing certificate (Windows refuses them once it has expired, and a "
                  "code-signing certificate lasts at most 460 days). Set TOBRILUNEX_SIGN_TIMESTAMP_URL to the "
                  "RFC 3161 timestamp server of the authority that issued the certificate (docs/signing.md).")
endif()

find_program(TOBRILUNEX_OSSLSIGNCODE osslsigncode)
find_program(TOBRILUNEX_OPENSSL openssl)
if(NOT TOBRILUNEX_OSSLSIGNCODE OR NOT TOBRILUNEX_OPENSSL)
  message(FATAL_ERROR "Signing needs osslsigncode and openssl: apt-get install osslsigncode openssl")
endif()

# The key material as files (or token URIs), on which the signature
# depends. Each was checked when configuring began (absolute, existing, a
# file: tobrilunex_check_path_settings in rules.cmake).
set(signingDepends "${signingScript}" "${verifyScript}")
foreach(setting IN ITEMS CERT KEY PKCS12 PASSWORD_FILE PKCS11_MODULE PKCS11_ENGINE)
  set(value "${TOBRILUNEX_SIGN_${setting}}")
  if(NOT value STREQUAL "" AND NOT value MATCHES "^pkcs11:")
    list(APPEND signingDepends "${value}")
  endif()
endforeach()

# One signing time for every build of a commit: the same key then gives the
# same bytes. Read when configuring; a new commit configures again.
set(signTime "${TOBRILUNEX_SIGN_TIME}")
if(signTime STREQUAL "")
  tobrilunex_build_time(signTime SOURCE_DIR "${PROJECT_SOURCE_DIR}")
endif()
if(NOT signTime MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TOBRILUNEX_SIGN_TIME (or SOURCE_DATE_EPOCH) must be a Unix time in seconds; "
                      "it is \"${signTime}\"")
endif()

# With a signing command, every signature is checked against a CA file: the
# one given, else the system's bundle.
set(signVerifyCaFile "${TOBRILUNEX_SIGN_CA_FILE}")
if(NOT TOBRILUNEX_SIGN_COMMAND STREQUAL "" AND signVerifyCaFile STREQUAL "")
  set(signVerifyCaFile "${tobrilunexSystemCaBundle}")
endif()

# Paths and names only: the password stays in its file. The signing command
# is written as it was given: a secret in it belongs in <env:NAME>, which
# is read only when signing.
set(signingSettings "${CMAKE_BINARY_DIR}/packaging/signing.settings.cmake")
set(text "# Signing settings of this build, written when configuring (cmake/signing.cmake).\n")
foreach(pair IN ITEMS signCert:CERT signKey:KEY signPkcs12:PKCS12 signPasswordFile:PASSWORD_FILE
                      signPkcs11Module:PKCS11_MODULE signPkcs11Engine:PKCS11_ENGINE)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 setting)
  tobrilunex_setting(text ${name} "${TOBRILUNEX_SIGN_${setting}}")
endforeach()
tobrilunex_setting(text signTime "${signTime}")
tobrilunex_setting(text signTimestampUrl "${TOBRILUNEX_SIGN_TIMESTAMP_URL}")
tobrilunex_setting(text signCaFile "${signVerifyCaFile}")
tobrilunex_setting(text signToolCommand "${TOBRILUNEX_SIGN_COMMAND}")
tobrilunex_setting(text signTimestampCaFile "${TOBRILUNEX_SIGN_TIMESTAMP_CA_FILE}")
tobrilunex_setting(text signDescription "${appName}")
tobrilunex_setting(text osslsigncode "${TOBRILUNEX_OSSLSIGNCODE}")
tobrilunex_setting(text openssl "${TOBRILUNEX_OPENSSL}")
tobrilunex_write_settings("${signingSettings}" "${text}")
list(APPEND signingDepends "${signingSettings}")
# Kept where the command below finds them from any directory of the build
# (a function sees its caller's variables, not those of this file).
set_property(GLOBAL PROPERTY TOBRILUNEX_SIGN_SCRIPT "${signingScript}")
set_property(GLOBAL PROPERTY TOBRILUNEX_SIGN_SETTINGS "${signingSettings}")
set_property(GLOBAL PROPERTY TOBRILUNEX_SIGN_DEPENDS "${signingDepends}")

function(tobrilunex_sign_command variable)
  cmake_parse_arguments(arg "" "INPUT;OUTPUT;DESCRIPTION" "" ${ARGN})
  get_property(script GLOBAL PROPERTY TOBRILUNEX_SIGN_SCRIPT)
  get_property(settings GLOBAL PROPERTY TOBRILUNEX_SIGN_SETTINGS)
  get_property(depends GLOBAL PROPERTY TOBRILUNEX_SIGN_DEPENDS)
  set(command ${CMAKE_COMMAND} "-DinputFile=${arg_INPUT}" "-DoutputFile=${arg_OUTPUT}" "-DsettingsFile=${settings}")
  if(DEFINED arg_DESCRIPTION)
    list(APPEND command "-Ddescription=${arg_DESCRIPTION}")
  endif()
  list(APPEND command -P "${script}")
  set(${variable} ${command} PARENT_SCOPE)
  set(${variable}_DEPENDS ${depends} PARENT_SCOPE)
endfunction()

# The linker's output moves aside and comes back signed. A change of key,
# certificate, password file or settings links (and so signs) again.
set(unsignedLauncher "${CMAKE_CURRENT_BINARY_DIR}/unsigned/${linkName}${CMAKE_EXECUTABLE_SUFFIX}")
# The product's file goes first, so that a failed signing leaves none; its
# name may hold any character, so it reaches no rule: a script holds it.
set(forgetProduct "${CMAKE_BINARY_DIR}/signing/forget_product.cmake")
file(CONFIGURE OUTPUT "${forgetProduct}" @ONLY CONTENT [[
file(REMOVE [==[@brandExePath@]==])
]])
set_target_properties(launcher PROPERTIES TOBRILUNEX_UNSIGNED_FILE "${unsignedLauncher}")
set_property(TARGET launcher APPEND PROPERTY LINK_DEPENDS ${signingDepends})
tobrilunex_sign_command(signLauncher INPUT "${unsignedLauncher}" OUTPUT "$<TARGET_FILE:launcher>")
add_custom_command(TARGET launcher POST_BUILD
  COMMAND ${CMAKE_COMMAND} -P "${forgetProduct}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/unsigned"
  COMMAND ${CMAKE_COMMAND} -E rename "$<TARGET_FILE:launcher>" "${unsignedLauncher}"
  COMMAND ${signLauncher}
  COMMENT "Signing ${linkName}${CMAKE_EXECUTABLE_SUFFIX}"
  VERBATIM)

# The signature against the CA file, and the signed file as the unsigned
# build plus its signature.
add_custom_target(verify
  COMMAND ${CMAKE_COMMAND} "-DsignedFile=$<TARGET_FILE:launcher>" "-DunsignedFile=${unsignedLauncher}"
          "-DcaFile=${signVerifyCaFile}" "-DtimestampCaFile=${TOBRILUNEX_SIGN_TIMESTAMP_CA_FILE}"
          -DrequireCa=ON "-Dosslsigncode=${TOBRILUNEX_OSSLSIGNCODE}" -P "${verifyScript}"
  VERBATIM)
add_dependencies(verify launcher)
