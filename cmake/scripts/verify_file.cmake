# Checks a signed file against the unsigned file it was made from, in CMake's
# script mode:
#
#   cmake -DsignedFile=<file> -DunsignedFile=<file> [-DcaFile=<file>]
#         [-DtimestampCaFile=<file>] [-DrequireCa=ON]
#         [-Dosslsigncode=<program>] -P cmake/scripts/verify_file.cmake
#
# - The file holds exactly one signature, and the digest it carries is the
#   file's own (nothing changed after signing).
# - With caFile, the signature and its certificate chain verify against
#   those CA certificates (and a timestamp against timestampCaFile, else
#   against the system's CA bundle). requireCa makes caFile mandatory: the
#   build's `verify` target sets it.
# - The signed file is unsignedFile plus its signature. For a PE image:
#   removing the signature gives back unsignedFile byte for byte; one whose
#   length is not a multiple of 8 comes back padded with zero bytes to one,
#   as the signing tool pads it, with the header checksum the tool
#   computed for the padded image. An MSI
#   package is a compound file that osslsigncode lays out anew when it
#   removes a signature, so there the signature is attached to unsignedFile
#   again, which must give the signed file byte for byte.
#
# Fails with a message saying what differed.

cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../rules.cmake")
tobrilunex_require(verify_file.cmake signedFile unsignedFile)
if(NOT osslsigncode)
  find_program(osslsigncode osslsigncode REQUIRED)
endif()
foreach(file IN ITEMS "${signedFile}" "${unsignedFile}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} does not exist: build it first")
  endif()
endforeach()
if(requireCa AND "${caFile}" STREQUAL "")
  message(FATAL_ERROR "TOBRILUNEX_SIGN_CA_FILE must name the CA certificates to verify ${signedFile} against")
endif()

set(verify ${osslsigncode} verify -in "${signedFile}")
if(NOT "${caFile}" STREQUAL "")
  if(NOT EXISTS "${caFile}")
    message(FATAL_ERROR "TOBRILUNEX_SIGN_CA_FILE: \"${caFile}\" is not a file")
  endif()
  list(APPEND verify -CAfile "${caFile}")
endif()
if(NOT "${timestampCaFile}" STREQUAL "")
  list(APPEND verify -TSA-CAfile "${timestampCaFile}")
endif()
execute_process(COMMAND ${verify} INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE report
                ERROR_VARIABLE report)

string(REGEX MATCHALL "Signature Index: [0-9]+" signatures "${report}")
list(LENGTH signatures count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${signedFile} holds ${count} signatures, not one:\n${report}")
endif()
# "message digest" for an image, "DigitalSignature" for an MSI package.
string(REGEX MATCH "Current (message digest|DigitalSignature) *: *([0-9A-F]+)" current "${report}")
set(current "${CMAKE_MATCH_2}")
string(REGEX MATCH "Calculated (message digest|DigitalSignature) *: *([0-9A-F]+)" calculated "${report}")
set(calculated "${CMAKE_MATCH_2}")
if(current STREQUAL "" OR NOT current STREQUAL calculated)
  message(FATAL_ERROR "${signedFile}: the signed digest (${current}) is not the file's (${calculated}):\n${report}")
endif()
if(NOT "${caFile}" STREQUAL "" AND NOT status EQUAL 0)
  message(FATAL_ERROR "${signedFile} does not verify against ${caFile}:\n${report}")
endif()

file(READ "${signedFile}" magic LIMIT 8 HEX)
if(magic STREQUAL "d0cf11e0a1b11ae1")
  # The signature taken off and attached to unsignedFile must give this very
  # file. (osslsigncode says the attached copy fails to verify when it has
  # no CA file for it, and writes it all the same.)
  get_filename_component(signature "${signedFile}.signature" ABSOLUTE)
  get_filename_component(attached "${signedFile}.attached" ABSOLUTE)
  file(REMOVE "${signature}" "${attached}")
  execute_process(COMMAND ${osslsigncode} extract-signature -in "${signedFile}" -out "${signature}"
                  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${osslsigncode} attach-signature -sigin "${signature}" -in "${unsignedFile}" -out "${attached}"
                  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  set(attachedHash "")
  if(EXISTS "${attached}")
    file(SHA256 "${attached}" attachedHash)
  endif()
  file(SHA256 "${signedFile}" signedHash)
  file(REMOVE "${signature}" "${attached}")
  if(NOT attachedHash STREQUAL signedHash)
    message(FATAL_ERROR "${signedFile} is not ${unsignedFile} signed: its signature attached to ${unsignedFile} "
                        "gives another file")
  endif()
  message(STATUS "${signedFile}: one signature over ${unsignedFile}")
  return()
endif()

get_filename_component(stripped "${signedFile}.stripped" ABSOLUTE)
file(REMOVE "${stripped}")
execute_process(COMMAND ${osslsigncode} remove-signature -in "${signedFile}" -out "${stripped}"
                INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  file(REMOVE "${stripped}")
  message(FATAL_ERROR "the signature of ${signedFile} cannot be removed:\n${out}")
endif()
file(SIZE "${stripped}" strippedSize)
file(SIZE "${unsignedFile}" unsignedSize)
math(EXPR unaligned "${unsignedSize} % 8")
if(unaligned EQUAL 0)
  file(SHA256 "${stripped}" strippedHash)
  file(SHA256 "${unsignedFile}" unsignedHash)
  file(REMOVE "${stripped}")
  if(NOT strippedHash STREQUAL unsignedHash)
    message(FATAL_ERROR "${signedFile} without its signature (${strippedSize} bytes) is not ${unsignedFile} "
                        "(${unsignedSize} bytes)")
  endif()
else()
  # The signing tool padded the image with zero bytes to a multiple of 8 and
  # computed the header checksum of the padded image: the file without its
  # signature is the unsigned one padded, its checksum field aside (4 bytes
  # at 88 past the PE signature, the same in PE32 and PE32+ headers).
  math(EXPR paddedSize "${unsignedSize} + 8 - ${unaligned}")
  file(READ "${unsignedFile}" unsignedHex HEX)
  file(READ "${stripped}" strippedHex HEX)
  file(REMOVE "${stripped}")
  string(SUBSTRING "${unsignedHex}" 120 8 peOffset)
  set(checksumAt -1)
  if(peOffset MATCHES "^(..)(..)(..)(..)$")
    math(EXPR checksumAt "0x${CMAKE_MATCH_4}${CMAKE_MATCH_3}${CMAKE_MATCH_2}${CMAKE_MATCH_1} + 88")
  endif()
  math(EXPR headerEnd "${checksumAt} + 4")
  if(checksumAt LESS 88 OR headerEnd GREATER unsignedSize)
    message(FATAL_ERROR "${unsignedFile} is no Windows image: its PE header lies outside the file")
  endif()
  set(same FALSE)
  if(strippedSize EQUAL paddedSize)
    math(EXPR before "2 * ${checksumAt}")
    math(EXPR after "2 * ${headerEnd}")
    math(EXPR padding "${paddedSize} - ${unsignedSize}")
    string(SUBSTRING "${unsignedHex}" 0 ${before} head)
    string(SUBSTRING "${strippedHex}" ${before} 8 checksum)
    string(SUBSTRING "${unsignedHex}" ${after} -1 tail)
    string(REPEAT "00" ${padding} zeros)
    if(strippedHex STREQUAL "${head}${checksum}${tail}${zeros}")
      set(same TRUE)
    endif()
  endif()
  if(NOT same)
    message(FATAL_ERROR "${signedFile} without its signature (${strippedSize} bytes) is not ${unsignedFile} "
                        "(${unsignedSize} bytes) padded with zero bytes to a multiple of 8 (${paddedSize} bytes)")
  endif()
endif()
if("${caFile}" STREQUAL "")
  message(STATUS "${signedFile}: one intact signature over ${unsignedFile}")
else()
  message(STATUS "${signedFile}: one signature over ${unsignedFile}, verified against ${caFile}")
endif()
