# Signs one file with an Authenticode signature (osslsigncode, SHA-256), in
# CMake's script mode:
#
#   cmake -DinputFile=<file> -DoutputFile=<file> -DsettingsFile=<settings.cmake>
#         [-Ddescription=<text>] -P cmake/scripts/sign_file.cmake
#
# inputFile  the file to sign: a PE image (.exe, .dll) or an MSI package. An
#           input that already carries a signature is stripped of it first:
#           re-signing replaces the signature, never nests a second one.
# outputFile where the signed file goes (may be inputFile itself). It is written
#           only when everything succeeded: the file is signed into a
#           temporary folder next to outputFile (outputFile.signing/), checked, and
#           renamed into place. On any error outputFile is left as it was and the
#           temporary folder is removed.
# settingsFile  the signing settings as cmake/signing.cmake writes them at
#           configure time (build/<preset>/packaging/signing.settings.cmake); they hold
#           paths and names only, never a password, and the signing command
#           (TOBRILUNEX_SIGN_COMMAND) as given, whose secrets belong in
#           <env:NAME> references, filled in from the environment here.
# description  the signature's description; defaults to the product name
#           from settingsFile.
#
# Before signing, the key material is checked with openssl, so that a bad
# setting fails with a message naming it rather than with whatever
# osslsigncode makes of it: each file must exist; the password file must
# open the PKCS#12 file or the encrypted key; the key must belong to the
# certificate; the signing certificate must be valid now and carry the
# code-signing extended key usage. After signing, the copy is checked: its
# digest matches, it holds one signature, and removing that signature gives
# back the input byte for byte (an image whose length is not a multiple of
# 8 bytes: the input padded with zero bytes to one, as the signing tool
# pads it, with the header checksum it then computes); with a CA file set, its chain is verified
# too (cmake/scripts/verify_file.cmake).
#
# Secrets never reach a command line or a log: the password (or PIN) is
# read by osslsigncode from the file (-readpass) and by openssl through
# -passin file:, and a PKCS#12 key is only ever piped, never written out.
#
# With TOBRILUNEX_SIGN_COMMAND the service's own tool signs instead of
# osslsigncode (see "A signing service's tool" below); the copy it signed
# is checked as above, always against CA certificates: signCaFile, which
# the configuration sets to the system's bundle when no CA file is given.
#
# Other packaging steps call this script for each file they sign; in CMake,
# tobrilunex_sign_command() in cmake/signing.cmake gives the command line.

cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../rules.cmake")
tobrilunex_require(sign_file.cmake inputFile outputFile settingsFile)
include("${settingsFile}")
if(NOT DEFINED description)
  set(description "${signDescription}")
endif()
string(REPLACE ";" "\\;" descriptionArgument "${description}")

get_filename_component(output "${outputFile}" ABSOLUTE)
set(work "${output}.signing")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

# Every refusal ends here: the temporary folder goes, outputFile stays untouched.
function(_tobrilunex_refuse)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(index RANGE ${last})
    string(APPEND text "${ARGV${index}}")
  endforeach()
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "Signing ${inputFile}: ${text}")
endfunction()

# Runs a program with stdin closed (nothing may wait for a typed password);
# sets <prefix>_status and <prefix>_output (stdout and stderr together).
function(_tobrilunex_run prefix)
  execute_process(COMMAND ${ARGN} INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  set(${prefix}_status "${status}" PARENT_SCOPE)
  set(${prefix}_output "${out}" PARENT_SCOPE)
endfunction()

function(_tobrilunex_require_file setting value what)
  if(NOT EXISTS "${value}" OR IS_DIRECTORY "${value}")
    _tobrilunex_refuse("${setting} must name ${what}; \"${value}\" is not a file")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${value}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    _tobrilunex_refuse("${setting}: \"${value}\" cannot be read")
  endif()
endfunction()

# Sets `out` to a copy of inputFile without a signature, in the work
# folder: re-signing replaces a signature, never nests a second one.
function(_tobrilunex_unsigned_input out)
  set(unsigned "${work}/unsigned")
  if(NOT EXISTS "${inputFile}" OR IS_DIRECTORY "${inputFile}")
    _tobrilunex_refuse("the file to sign does not exist")
  endif()
  file(READ "${inputFile}" magic LIMIT 8 HEX)
  string(SUBSTRING "${magic}" 0 4 peMagic)
  # An image of any length is signed: one whose length is not a multiple of
  # 8 bytes (GNU ld leaves its symbol table at the end, unaligned) is padded
  # with zero bytes by the signing tool, as Authenticode requires of the
  # certificate table, and verify_file.cmake compares against the padded
  # bytes.
  if(NOT peMagic STREQUAL "4d5a" AND NOT magic STREQUAL "d0cf11e0a1b11ae1")
    _tobrilunex_refuse("this is neither a Windows image nor an MSI package")
  endif()

  _tobrilunex_run(existing ${osslsigncode} extract-signature -in "${inputFile}" -out "${work}/old-signature")
  if(existing_status EQUAL 0)
    message(STATUS "${inputFile} is already signed: its signature is replaced")
    _tobrilunex_run(strip ${osslsigncode} remove-signature -in "${inputFile}" -out "${unsigned}")
    if(NOT strip_status EQUAL 0)
      _tobrilunex_refuse("its existing signature cannot be removed:\n${strip_output}")
    endif()
  else()
    file(COPY_FILE "${inputFile}" "${unsigned}")
  endif()
  set(${out} "${unsigned}" PARENT_SCOPE)
endfunction()

# The signed bytes in a copy of the input, renamed into place, so that the
# file keeps the input's permissions (osslsigncode writes a plain,
# non-executable file).
function(_tobrilunex_put_in_place signed)
  set(final "${work}/final")
  file(COPY_FILE "${inputFile}" "${final}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${signed}" OUTPUT_FILE "${final}" RESULT_VARIABLE status)
  file(SHA256 "${signed}" signedHash)
  file(SHA256 "${final}" finalHash)
  if(NOT status EQUAL 0 OR NOT signedHash STREQUAL finalHash)
    _tobrilunex_refuse("the signed copy could not be written next to ${output}")
  endif()
  file(RENAME "${final}" "${output}")
  file(REMOVE_RECURSE "${work}")
endfunction()

# --- A signing service's tool ----------------------------------------------
# TOBRILUNEX_SIGN_COMMAND (signToolCommand) signs a copy of the unsigned
# input in place, under the input's own name (a tool may go by the
# extension). The copy must then be changed, hold one signature over the
# input and verify against signCaFile (the system's bundle unless a CA file
# was given); only then is it renamed into place. The command line is never
# printed: what the command prints is shown on failure with each of its
# arguments, and each value taken from the environment, hidden.

# What the tool printed, with the command's values hidden, so that a tool
# that echoes its request shows no secret and no argument:
# - a value taken from the environment (`secrets`: the reason <env:NAME>
#   exists) wherever it appears, inside a longer word too, as log maskers
#   do: a secret glued to other text is still the secret;
# - an argument (`arguments`, with its secrets hidden in it first) only
#   where it stands as a whole word: neither the character before nor the
#   one after is a letter, a digit, "_", "-" or part of a non-ASCII
#   character. An argument "sign" is hidden in "sign failed" and
#   "--mode=sign", never in "sign-service" or "designed".
# The longest value goes first (a value may hold a shorter one); each is
# replaced by a mark that no value can match, and the mark by <hidden> at
# the end. (";" travels as another mark: it would split the lists.)
function(_tobrilunex_redacted out text secrets arguments)
  string(ASCII 1 mark)
  string(ASCII 2 semicolon)
  string(REPLACE ";" "${semicolon}" text "${text}")
  _tobrilunex_longest_first(secrets ${secrets})
  foreach(value IN LISTS secrets)
    string(REPLACE "${value}" "${mark}" text "${text}")
  endforeach()
  set(masked "")
  foreach(value IN LISTS arguments)
    foreach(secret IN LISTS secrets)
      string(REPLACE "${secret}" "${mark}" value "${value}")
    endforeach()
    list(APPEND masked "${value}")
  endforeach()
  _tobrilunex_longest_first(masked ${masked})
  foreach(value IN LISTS masked)
    _tobrilunex_hide_word(text "${value}" "${mark}")
  endforeach()
  string(REPLACE "${mark}" "<hidden>" text "${text}")
  string(REPLACE "${semicolon}" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Sets `out` to the non-empty values given, the longest first.
function(_tobrilunex_longest_first out)
  set(keyed "")
  foreach(value IN LISTS ARGN)
    string(LENGTH "${value}" length)
    if(length GREATER 0)
      string(LENGTH "${length}" digits)
      math(EXPR zeros "12 - ${digits}")
      string(REPEAT "0" ${zeros} padding)
      list(APPEND keyed "${padding}${length}:${value}")
    endif()
  endforeach()
  list(SORT keyed ORDER DESCENDING)
  list(TRANSFORM keyed REPLACE "^[0-9]+:" "")
  set(${out} "${keyed}" PARENT_SCOPE)
endfunction()

# Sets `out` to TRUE when the one byte `character` belongs to a word: a
# letter, digit, "_" or "-", or a byte of a non-ASCII character.
function(_tobrilunex_word_byte out character)
  set(${out} FALSE PARENT_SCOPE)
  if(character MATCHES "^[A-Za-z0-9_-]$")
    set(${out} TRUE PARENT_SCOPE)
  elseif(NOT character STREQUAL "")
    string(HEX "${character}" hex)
    if(hex MATCHES "^[89a-f]")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Replaces in the variable `variable` each occurrence of `value` that stands
# as a whole word by `mark`.
function(_tobrilunex_hide_word variable value mark)
  set(rest "${${variable}}")
  string(LENGTH "${value}" length)
  set(done "")
  set(before "")
  while(TRUE)
    string(FIND "${rest}" "${value}" at)
    if(at EQUAL -1)
      break()
    endif()
    if(at GREATER 0)
      math(EXPR last "${at} - 1")
      string(SUBSTRING "${rest}" ${last} 1 before)
    endif()
    math(EXPR end "${at} + ${length}")
    string(SUBSTRING "${rest}" ${end} 1 after)
    _tobrilunex_word_byte(wordBefore "${before}")
    _tobrilunex_word_byte(wordAfter "${after}")
    if(wordBefore OR wordAfter)
      # Part of another word: kept, and the search goes on one byte later.
      math(EXPR keep "${at} + 1")
      string(SUBSTRING "${rest}" 0 ${keep} kept)
      string(SUBSTRING "${rest}" ${at} 1 before)
      string(APPEND done "${kept}")
      string(SUBSTRING "${rest}" ${keep} -1 rest)
    else()
      string(SUBSTRING "${rest}" 0 ${at} kept)
      string(APPEND done "${kept}${mark}")
      set(before "${mark}")
      string(SUBSTRING "${rest}" ${end} -1 rest)
    endif()
  endwhile()
  set(${variable} "${done}${rest}" PARENT_SCOPE)
endfunction()

function(_tobrilunex_sign_with_command)
  foreach(setting IN ITEMS signCert signKey signPkcs12 signPasswordFile signPkcs11Module signPkcs11Engine)
    if(NOT "${${setting}}" STREQUAL "")
      _tobrilunex_refuse("TOBRILUNEX_SIGN_COMMAND signs with a service's own tool: leave the key settings empty")
    endif()
  endforeach()
  tobrilunex_sign_command_problem(problem "${signToolCommand}")
  if(NOT problem STREQUAL "")
    _tobrilunex_refuse("TOBRILUNEX_SIGN_COMMAND: ${problem}")
  endif()
  _tobrilunex_unsigned_input(unsigned)
  get_filename_component(name "${inputFile}" NAME)
  set(copy "${work}/service/${name}")
  file(MAKE_DIRECTORY "${work}/service")
  file(COPY_FILE "${unsigned}" "${copy}")
  file(SHA256 "${unsigned}" unsignedHash)

  # The placeholders filled in item by item, so that an argument holding
  # ";" stays one. What the tool prints is shown with every argument but
  # the program and the file's path hidden, and every value taken from the
  # environment (";" inside them travels as another mark, see
  # _tobrilunex_redacted).
  string(ASCII 2 semicolon)
  set(command "")
  set(secrets "")
  set(arguments "")
  set(first TRUE)
  foreach(argument IN LISTS signToolCommand)
    string(REPLACE "<file>" "${copy}" argument "${argument}")
    while(argument MATCHES "<env:([A-Za-z_][A-Za-z0-9_]*)>")
      set(variable "${CMAKE_MATCH_1}")
      if(NOT DEFINED ENV{${variable}})
        _tobrilunex_refuse("TOBRILUNEX_SIGN_COMMAND names the environment variable ${variable}, which is not set")
      endif()
      set(value "$ENV{${variable}}")
      string(REPLACE "<env:${variable}>" "${value}" argument "${argument}")
      string(REPLACE ";" "${semicolon}" value "${value}")
      list(APPEND secrets "${value}")
    endwhile()
    if(NOT first AND NOT argument STREQUAL copy)
      string(REPLACE ";" "${semicolon}" shown "${argument}")
      # An argument around the file's path is hidden in its pieces; the
      # path itself stays.
      string(REPLACE "${copy}" ";" pieces "${shown}")
      list(APPEND arguments ${pieces})
    endif()
    set(first FALSE)
    string(REPLACE ";" "\\;" argument "${argument}")
    list(APPEND command "${argument}")
  endforeach()

  execute_process(COMMAND ${command} INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE said
                  ERROR_VARIABLE said)
  _tobrilunex_redacted(said "${said}" "${secrets}" "${arguments}")
  if(NOT status EQUAL 0)
    _tobrilunex_refuse("TOBRILUNEX_SIGN_COMMAND failed (exit status ${status}; its arguments are hidden):\n${said}")
  endif()
  if(NOT EXISTS "${copy}")
    _tobrilunex_refuse("TOBRILUNEX_SIGN_COMMAND removed the file instead of signing it in place")
  endif()
  file(SHA256 "${copy}" signedHash)
  if(signedHash STREQUAL unsignedHash)
    _tobrilunex_refuse("TOBRILUNEX_SIGN_COMMAND reported success but left the file unchanged, unsigned")
  endif()
  _tobrilunex_run(extracted ${osslsigncode} extract-signature -in "${copy}" -out "${work}/service-signature")
  if(NOT extracted_status EQUAL 0)
    _tobrilunex_refuse("TOBRILUNEX_SIGN_COMMAND changed the file but left it without a signature")
  endif()
  if("${signCaFile}" STREQUAL "")
    set(signCaFile "${tobrilunexSystemCaBundle}")
  endif()
  _tobrilunex_run(check ${CMAKE_COMMAND} -DsignedFile=${copy} -DunsignedFile=${unsigned} -DcaFile=${signCaFile}
      -Dosslsigncode=${osslsigncode} -P "${CMAKE_CURRENT_LIST_DIR}/verify_file.cmake")
  if(NOT check_status EQUAL 0)
    _tobrilunex_refuse("the file TOBRILUNEX_SIGN_COMMAND signed does not check out against the CA certificates "
                       "${signCaFile} (TOBRILUNEX_SIGN_CA_FILE):\n${check_output}")
  endif()
  _tobrilunex_put_in_place("${copy}")
  message(STATUS "Signed ${output} with TOBRILUNEX_SIGN_COMMAND")
endfunction()

if(NOT "${signToolCommand}" STREQUAL "")
  _tobrilunex_sign_with_command()
  return()
endif()

# --- The settings ---------------------------------------------------------

function(_tobrilunex_is_token_uri value out)
  string(REGEX MATCH "^pkcs11:" match "${value}")
  if(match)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

_tobrilunex_is_token_uri("${signKey}" keyOnToken)
_tobrilunex_is_token_uri("${signCert}" certOnToken)
# Token URIs separate their attributes with semicolons, which would split
# them in a command list: these forms keep them whole.
foreach(setting IN ITEMS signCert signKey signPkcs12 signPasswordFile signPkcs11Module signPkcs11Engine
                         signTimestampUrl)
  string(REPLACE ";" "\\;" ${setting}Argument "${${setting}}")
endforeach()

if(NOT signPkcs12 STREQUAL "")
  if(NOT signCert STREQUAL "" OR NOT signKey STREQUAL "")
    _tobrilunex_refuse("TOBRILUNEX_SIGN_PKCS12 holds the key and the certificates: leave TOBRILUNEX_SIGN_CERT and "
           "TOBRILUNEX_SIGN_KEY empty when it is set")
  endif()
  set(mode pkcs12)
  set(certSetting TOBRILUNEX_SIGN_PKCS12)
elseif(signCert STREQUAL "" OR signKey STREQUAL "")
  _tobrilunex_refuse("TOBRILUNEX_SIGN_CERT (certificate chain) and TOBRILUNEX_SIGN_KEY (its private key) go together, "
         "or TOBRILUNEX_SIGN_PKCS12 alone; CERT is \"${signCert}\", KEY is \"${signKey}\"")
else()
  set(mode pem)
  set(certSetting TOBRILUNEX_SIGN_CERT)
endif()
if(certOnToken AND NOT keyOnToken)
  _tobrilunex_refuse("TOBRILUNEX_SIGN_CERT is on a token (\"${signCert}\"), so TOBRILUNEX_SIGN_KEY must be a pkcs11: URI too")
endif()
if(keyOnToken OR certOnToken)
  if(signPkcs11Module STREQUAL "")
    _tobrilunex_refuse("TOBRILUNEX_SIGN_PKCS11_MODULE must name the token's PKCS#11 module for the key \"${signKey}\"")
  endif()
  _tobrilunex_require_file(TOBRILUNEX_SIGN_PKCS11_MODULE "${signPkcs11Module}" "the token's PKCS#11 module")
  if(NOT signPkcs11Engine STREQUAL "")
    _tobrilunex_require_file(TOBRILUNEX_SIGN_PKCS11_ENGINE "${signPkcs11Engine}" "OpenSSL's PKCS#11 engine")
  endif()
endif()
if(NOT signPasswordFile STREQUAL "")
  _tobrilunex_require_file(TOBRILUNEX_SIGN_PASSWORD_FILE "${signPasswordFile}" "a file holding the password")
  set(passin -passin "file:${signPasswordFile}")
else()
  # No password: an empty one, so that openssl never waits for a typed one.
  set(passin -passin "pass:")
endif()
if(NOT signTime MATCHES "^[0-9]+$")
  _tobrilunex_refuse("TOBRILUNEX_SIGN_TIME must be a Unix time in seconds; it is \"${signTime}\"")
endif()
if(NOT signCaFile STREQUAL "")
  _tobrilunex_require_file(TOBRILUNEX_SIGN_CA_FILE "${signCaFile}" "a file of CA certificates")
endif()
if(NOT signTimestampCaFile STREQUAL "")
  _tobrilunex_require_file(TOBRILUNEX_SIGN_TIMESTAMP_CA_FILE "${signTimestampCaFile}" "a file of CA certificates")
endif()

# --- The key material -----------------------------------------------------

# The signing command, built up as the settings are checked. (Appended item
# by item: expanding a list into another would split the token URIs.)
set(sign "${osslsigncode}" sign)

set(leaf "${work}/leaf.pem")
if(mode STREQUAL "pkcs12")
  _tobrilunex_require_file(TOBRILUNEX_SIGN_PKCS12 "${signPkcs12}" "a PKCS#12 file")
  # The certificate that belongs to the key (no secret in it).
  set(pkcs12 ${openssl} pkcs12 -in "${signPkcs12}" ${passin})
  _tobrilunex_run(certs ${pkcs12} -nokeys -clcerts -out "${leaf}")
  if(NOT certs_status EQUAL 0 AND certs_output MATCHES "unsupported")
    # Made by an older tool with the legacy ciphers.
    list(APPEND pkcs12 -legacy)
    _tobrilunex_run(certs ${pkcs12} -nokeys -clcerts -out "${leaf}")
  endif()
  if(NOT certs_status EQUAL 0)
    if(certs_output MATCHES "[Mm]ac verify|invalid password|bad decrypt")
      _tobrilunex_refuse("TOBRILUNEX_SIGN_PASSWORD_FILE does not hold the password of the PKCS#12 file "
             "TOBRILUNEX_SIGN_PKCS12 (\"${signPkcs12}\")")
    endif()
    _tobrilunex_refuse("TOBRILUNEX_SIGN_PKCS12: \"${signPkcs12}\" is not a PKCS#12 file openssl can read:\n${certs_output}")
  endif()
  file(READ "${leaf}" leafText)
  if(NOT leafText MATCHES "BEGIN CERTIFICATE")
    _tobrilunex_refuse("TOBRILUNEX_SIGN_PKCS12: \"${signPkcs12}\" holds no certificate for its key")
  endif()
  list(APPEND sign -pkcs12 "${signPkcs12Argument}")
else()
  if(certOnToken)
    list(APPEND sign -pkcs11cert "${signCertArgument}")
  else()
    _tobrilunex_require_file(TOBRILUNEX_SIGN_CERT "${signCert}" "a PEM file with the signing certificate and its chain")
    _tobrilunex_run(cert ${openssl} x509 -in "${signCert}" -out "${leaf}")
    if(NOT cert_status EQUAL 0)
      _tobrilunex_refuse("TOBRILUNEX_SIGN_CERT: \"${signCert}\" does not begin with a PEM certificate")
    endif()
    list(APPEND sign -certs "${signCertArgument}")
  endif()
  list(APPEND sign -key "${signKeyArgument}")
  if(NOT keyOnToken)
    _tobrilunex_require_file(TOBRILUNEX_SIGN_KEY "${signKey}" "a PEM private key file")
    _tobrilunex_run(key ${openssl} pkey -in "${signKey}" ${passin} -pubout -out "${work}/key-public.pem")
    if(NOT key_status EQUAL 0)
      file(READ "${signKey}" keyText)
      if(keyText MATCHES "ENCRYPTED")
        _tobrilunex_refuse("TOBRILUNEX_SIGN_PASSWORD_FILE does not hold the passphrase of the key TOBRILUNEX_SIGN_KEY "
               "(\"${signKey}\")")
      endif()
      _tobrilunex_refuse("TOBRILUNEX_SIGN_KEY: \"${signKey}\" is not a private key openssl can read")
    endif()
    _tobrilunex_run(certKey ${openssl} x509 -in "${leaf}" -noout -pubkey -out "${work}/cert-public.pem")
    file(READ "${work}/key-public.pem" keyPublic)
    file(READ "${work}/cert-public.pem" certPublic)
    if(NOT certKey_status EQUAL 0 OR NOT keyPublic STREQUAL certPublic)
      _tobrilunex_refuse("TOBRILUNEX_SIGN_KEY (\"${signKey}\") is not the key of the first certificate in "
             "TOBRILUNEX_SIGN_CERT (\"${signCert}\")")
    endif()
  endif()
endif()

if(EXISTS "${leaf}")
  # A signature by an expired certificate is refused by Windows, and a
  # timestamp cannot save it: the authority stamps today, after the end.
  _tobrilunex_run(expiry ${openssl} x509 -in "${leaf}" -noout -checkend 0)
  if(NOT expiry_status EQUAL 0)
    _tobrilunex_run(dates ${openssl} x509 -in "${leaf}" -noout -enddate)
    string(STRIP "${dates_output}" dates_output)
    _tobrilunex_refuse("${certSetting}: the signing certificate has expired (${dates_output})")
  endif()
  _tobrilunex_run(usage ${openssl} x509 -in "${leaf}" -noout -ext extendedKeyUsage)
  if(NOT usage_output MATCHES "Code Signing")
    _tobrilunex_refuse("${certSetting}: the signing certificate is not for code signing (its extended key usage does not "
           "list Code Signing)")
  endif()
  # Without a timestamp the signature lasts only as long as the certificate.
  _tobrilunex_run(soon ${openssl} x509 -in "${leaf}" -noout -checkend 2592000)
  if(NOT soon_status EQUAL 0 AND signTimestampUrl STREQUAL "")
    message(WARNING "${certSetting}: the signing certificate expires within 30 days; without a timestamp "
                    "(TOBRILUNEX_SIGN_TIMESTAMP_URL) the signature stops being valid then")
  endif()
endif()

# --- The input ------------------------------------------------------------

_tobrilunex_unsigned_input(unsigned)

# --- Signing --------------------------------------------------------------

list(APPEND sign -h sha256 -n "${descriptionArgument}" -time "${signTime}")
if(keyOnToken OR certOnToken)
  list(APPEND sign -pkcs11module "${signPkcs11ModuleArgument}")
  if(NOT signPkcs11Engine STREQUAL "")
    list(APPEND sign -pkcs11engine "${signPkcs11EngineArgument}")
  endif()
endif()
if(NOT signPasswordFile STREQUAL "")
  list(APPEND sign -readpass "${signPasswordFileArgument}")
endif()
if(NOT signTimestampUrl STREQUAL "")
  list(APPEND sign -ts "${signTimestampUrlArgument}")
endif()
set(signed "${work}/signed")
list(APPEND sign -in "${unsigned}" -out "${signed}")
execute_process(COMMAND ${sign} INPUT_FILE /dev/null RESULT_VARIABLE signing_status OUTPUT_VARIABLE signing_output
                ERROR_VARIABLE signing_output)
if(NOT signing_status EQUAL 0 OR NOT EXISTS "${signed}")
  if(keyOnToken)
    _tobrilunex_refuse("osslsigncode could not sign with the token key TOBRILUNEX_SIGN_KEY (\"${signKey}\"; is "
           "TOBRILUNEX_SIGN_PASSWORD_FILE its PIN?):\n${signing_output}")
  endif()
  if(NOT signTimestampUrl STREQUAL "")
    _tobrilunex_refuse("osslsigncode could not sign (is TOBRILUNEX_SIGN_TIMESTAMP_URL \"${signTimestampUrl}\" "
           "reachable?):\n${signing_output}")
  endif()
  _tobrilunex_refuse("osslsigncode could not sign:\n${signing_output}")
endif()

_tobrilunex_run(check ${CMAKE_COMMAND} -DsignedFile=${signed} -DunsignedFile=${unsigned} -DcaFile=${signCaFile}
    -DtimestampCaFile=${signTimestampCaFile} -Dosslsigncode=${osslsigncode}
    -P "${CMAKE_CURRENT_LIST_DIR}/verify_file.cmake")
if(NOT check_status EQUAL 0)
  _tobrilunex_refuse("the signed copy does not check out:\n${check_output}")
endif()

_tobrilunex_put_in_place("${signed}")
message(STATUS "Signed ${output}")
