# Checks a signed file against the unsigned file it was made from, in CMake's
# script mode:
#
#   cmake -DSIGNED=<file> -DUNSIGNED=<file> [-DCA_FILE=<file>]
#         [-DTIMESTAMP_CA_FILE=<file>] [-DREQUIRE_CA=ON]
#         [-DOSSLSIGNCODE=<program>] -P verify_file.cmake
#
# - The file holds exactly one signature, and the digest it carries is the
#   file's own (nothing changed after signing).
# - With CA_FILE, the signature and its certificate chain verify against
#   those CA certificates (and a timestamp against TIMESTAMP_CA_FILE, else
#   against the system's CA bundle). REQUIRE_CA makes CA_FILE mandatory: the
#   build's `verify` target sets it.
# - The signed file is UNSIGNED plus its signature. For a PE image:
#   removing the signature gives back UNSIGNED byte for byte. An MSI
#   package is a compound file that osslsigncode lays out anew when it
#   removes a signature, so there the signature is attached to UNSIGNED
#   again, which must give the signed file byte for byte.
#
# Fails with a message saying what differed.

cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS SIGNED UNSIGNED)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "verify_file.cmake: -D${variable}=... is required")
  endif()
endforeach()
if(NOT OSSLSIGNCODE)
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
endif()
foreach(file IN ITEMS "${SIGNED}" "${UNSIGNED}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} does not exist: build it first")
  endif()
endforeach()
if(REQUIRE_CA AND "${CA_FILE}" STREQUAL "")
  message(FATAL_ERROR "TOBRILUNEX_SIGN_CA_FILE must name the CA certificates to verify ${SIGNED} against")
endif()

set(verify ${OSSLSIGNCODE} verify -in "${SIGNED}")
if(NOT "${CA_FILE}" STREQUAL "")
  if(NOT EXISTS "${CA_FILE}")
    message(FATAL_ERROR "TOBRILUNEX_SIGN_CA_FILE: \"${CA_FILE}\" is not a file")
  endif()
  list(APPEND verify -CAfile "${CA_FILE}")
endif()
if(NOT "${TIMESTAMP_CA_FILE}" STREQUAL "")
  list(APPEND verify -TSA-CAfile "${TIMESTAMP_CA_FILE}")
endif()
execute_process(COMMAND ${verify} INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE report
                ERROR_VARIABLE report)

string(REGEX MATCHALL "Signature Index: [0-9]+" signatures "${report}")
list(LENGTH signatures count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${SIGNED} holds ${count} signatures, not one:\n${report}")
endif()
# "message digest" for an image, "DigitalSignature" for an MSI package.
string(REGEX MATCH "Current (message digest|DigitalSignature) *: *([0-9A-F]+)" current "${report}")
set(current "${CMAKE_MATCH_2}")
string(REGEX MATCH "Calculated (message digest|DigitalSignature) *: *([0-9A-F]+)" calculated "${report}")
set(calculated "${CMAKE_MATCH_2}")
if(current STREQUAL "" OR NOT current STREQUAL calculated)
  message(FATAL_ERROR "${SIGNED}: the signed digest (${current}) is not the file's (${calculated}):\n${report}")
endif()
if(NOT "${CA_FILE}" STREQUAL "" AND NOT status EQUAL 0)
  message(FATAL_ERROR "${SIGNED} does not verify against ${CA_FILE}:\n${report}")
endif()

file(READ "${SIGNED}" magic LIMIT 8 HEX)
if(magic STREQUAL "d0cf11e0a1b11ae1")
  # The signature taken off and attached to UNSIGNED must give this very
  # file. (osslsigncode says the attached copy fails to verify when it has
  # no CA file for it, and writes it all the same.)
  get_filename_component(signature "${SIGNED}.signature" ABSOLUTE)
  get_filename_component(attached "${SIGNED}.attached" ABSOLUTE)
  file(REMOVE "${signature}" "${attached}")
  execute_process(COMMAND ${OSSLSIGNCODE} extract-signature -in "${SIGNED}" -out "${signature}"
                  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${OSSLSIGNCODE} attach-signature -sigin "${signature}" -in "${UNSIGNED}" -out "${attached}"
                  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  set(attachedHash "")
  if(EXISTS "${attached}")
    file(SHA256 "${attached}" attachedHash)
  endif()
  file(SHA256 "${SIGNED}" signedHash)
  file(REMOVE "${signature}" "${attached}")
  if(NOT attachedHash STREQUAL signedHash)
    message(FATAL_ERROR "${SIGNED} is not ${UNSIGNED} signed: its signature attached to ${UNSIGNED} "
                        "gives another file")
  endif()
  message(STATUS "${SIGNED}: one signature over ${UNSIGNED}")
  return()
endif()

get_filename_component(stripped "${SIGNED}.stripped" ABSOLUTE)
file(REMOVE "${stripped}")
execute_process(COMMAND ${OSSLSIGNCODE} remove-signature -in "${SIGNED}" -out "${stripped}"
                INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  file(REMOVE "${stripped}")
  message(FATAL_ERROR "the signature of ${SIGNED} cannot be removed:\n${out}")
endif()
file(SHA256 "${stripped}" strippedHash)
file(SHA256 "${UNSIGNED}" unsignedHash)
file(SIZE "${stripped}" strippedSize)
file(SIZE "${UNSIGNED}" unsignedSize)
file(REMOVE "${stripped}")
if(NOT strippedHash STREQUAL unsignedHash)
  message(FATAL_ERROR "${SIGNED} without its signature (${strippedSize} bytes) is not ${UNSIGNED} "
                      "(${unsignedSize} bytes)")
endif()
if("${CA_FILE}" STREQUAL "")
  message(STATUS "${SIGNED}: one intact signature over ${UNSIGNED}")
else()
  message(STATUS "${SIGNED}: one signature over ${UNSIGNED}, verified against ${CA_FILE}")
endif()
