# The product's settings file ties the build folder to itself. A vendor
# configures with it once (cmake --preset product --fresh -C product.cmake);
# the file sets TOBRILUNEX_PRODUCT_FILE to its own path. An initial-cache
# file never replaces a value that is already in the cache, so a folder
# configured from one version of the file and then configured or built
# again after the file changed would silently keep the old values. Instead,
# the file's path and contents are recorded when the cache is made, and a
# later configure (the one a build starts by itself after the file changed
# included) stops with the command that configures the folder afresh.
#
# Included by CMakeLists.txt before any setting is declared.

set(TOBRILUNEX_PRODUCT_FILE "" CACHE FILEPATH
    "The product's settings file that configured this folder (it sets this itself)")

# The command that configures the folder afresh, with the product file's
# path where one is known.
set(_tobrilunexFreshFile "<product file>")
if(NOT "${TOBRILUNEX_PRODUCT_FILE}" STREQUAL "")
  set(_tobrilunexFreshFile "\"${TOBRILUNEX_PRODUCT_FILE}\"")
endif()
set(_tobrilunexFreshCommand "cmake --preset product --fresh -C ${_tobrilunexFreshFile}")
if(NOT "${CMAKE_BINARY_DIR}" STREQUAL "${CMAKE_SOURCE_DIR}/build/product")
  set(_tobrilunexFreshCommand "cmake --preset product -B \"${CMAKE_BINARY_DIR}\" --fresh -C ${_tobrilunexFreshFile}")
endif()

if("${TOBRILUNEX_PRODUCT_FILE}" STREQUAL "")
  set(_tobrilunexProductHash "")
else()
  if(NOT EXISTS "${TOBRILUNEX_PRODUCT_FILE}" OR IS_DIRECTORY "${TOBRILUNEX_PRODUCT_FILE}")
    message(FATAL_ERROR "TOBRILUNEX_PRODUCT_FILE: \"${TOBRILUNEX_PRODUCT_FILE}\" is not a file; the product's "
                        "settings file that configured this folder has gone. Configure afresh: "
                        "${_tobrilunexFreshCommand}")
  endif()
  file(SHA256 "${TOBRILUNEX_PRODUCT_FILE}" _tobrilunexProductHash)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOBRILUNEX_PRODUCT_FILE}")
endif()

if(NOT DEFINED CACHE{_tobrilunexProductFileRecorded})
  # A new cache: whatever -C gave is what the folder is now configured from.
  set(_tobrilunexProductFileRecorded "${TOBRILUNEX_PRODUCT_FILE}" CACHE INTERNAL "")
  set(_tobrilunexProductHashRecorded "${_tobrilunexProductHash}" CACHE INTERNAL "")
elseif(NOT "${TOBRILUNEX_PRODUCT_FILE}" STREQUAL "${_tobrilunexProductFileRecorded}")
  if("${_tobrilunexProductFileRecorded}" STREQUAL "")
    set(_tobrilunexWas "without a product's settings file")
  else()
    set(_tobrilunexWas "from ${_tobrilunexProductFileRecorded}")
  endif()
  message(FATAL_ERROR "TOBRILUNEX_PRODUCT_FILE: this build folder was configured ${_tobrilunexWas}, and its "
                      "cached settings would be kept over those of ${TOBRILUNEX_PRODUCT_FILE}. Configure afresh: "
                      "${_tobrilunexFreshCommand}")
elseif(NOT "${_tobrilunexProductHash}" STREQUAL "${_tobrilunexProductHashRecorded}")
  message(FATAL_ERROR "TOBRILUNEX_PRODUCT_FILE: ${TOBRILUNEX_PRODUCT_FILE} has changed since this build folder "
                      "was configured from it, and the folder's cached settings would be kept over the file's. "
                      "Configure afresh: ${_tobrilunexFreshCommand}")
endif()
