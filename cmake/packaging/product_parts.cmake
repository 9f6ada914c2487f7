# The parts that come from outside the build, checked the same way for every
# package made of them (the ZIP and the installer): the application archive
# and the Java runtime for Windows; and the time written into both. Included
# by the packaging scripts; needs nothing from a configured build.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../rules.cmake)

# Sets `variable` (the build's time, seconds since 1970, as the settings
# file recorded it) to SOURCE_DATE_EPOCH when that is set in the
# environment, and stops unless the time is one a package can hold
# (cmake/rules.cmake).
function(tobrilunex_package_time variable)
  tobrilunex_build_time(time DEFAULT "${${variable}}")
  tobrilunex_check_package_time("${time}")
  set(${variable} "${time}" PARENT_SCOPE)
endfunction()

# Sets `out` to why `path` is not a 64-bit graphical Windows program, or to
# "" when it is one. A Java runtime made with jlink on Linux, the
# demonstration's stand-in shell script or any text file starting with "MZ"
# must never reach a user, so the header is read as Windows reads it: the
# DOS stub's "MZ", the offset of the PE header at 0x3C, the signature
# "PE\0\0" there, the machine (AMD64, 0x8664) and, in the PE32+ optional
# header, the subsystem (2, Windows GUI, as javaw.exe is).
function(windowsProgramProblem out path)
  file(READ "${path}" dosHeader LIMIT 64 HEX)
  string(LENGTH "${dosHeader}" length)
  if(length LESS 128 OR NOT dosHeader MATCHES "^4d5a")
    set(${out} "it does not start with a DOS header" PARENT_SCOPE)
    return()
  endif()
  # e_lfanew: four bytes, least significant first.
  string(SUBSTRING "${dosHeader}" 120 8 offsetBytes)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" offsetHex "${offsetBytes}")
  math(EXPR peOffset "0x${offsetHex}")
  file(SIZE "${path}" size)
  # The signature, the file header (20 bytes) and the optional header up to
  # and including the subsystem (70 bytes).
  math(EXPR needed "${peOffset} + 4 + 20 + 70")
  if(peOffset LESS 64 OR size LESS needed)
    set(${out} "it has no PE header" PARENT_SCOPE)
    return()
  endif()
  file(READ "${path}" peHeader OFFSET ${peOffset} LIMIT 94 HEX)
  string(SUBSTRING "${peHeader}" 0 8 signature)
  string(SUBSTRING "${peHeader}" 8 4 machine)
  string(SUBSTRING "${peHeader}" 48 4 magic)
  string(SUBSTRING "${peHeader}" 184 4 subsystem)
  if(NOT signature STREQUAL "50450000")
    set(${out} "it has no PE header" PARENT_SCOPE)
  elseif(NOT machine STREQUAL "6486")
    set(${out} "it is not built for x86-64 (machine 0x${machine} in file order)" PARENT_SCOPE)
  elseif(NOT magic STREQUAL "0b02")
    set(${out} "it has no 64-bit (PE32+) optional header" PARENT_SCOPE)
  elseif(NOT subsystem STREQUAL "0200")
    set(${out} "it is not a program of the Windows GUI subsystem (subsystem 0x${subsystem} in file order)"
        PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Stops with a message naming the setting when `jar` is not a file or
# `runtime` is not a Java runtime folder for Windows; `jarName` is the
# archive's name inside the product's app folder.
function(tobrilunex_check_product_parts jar runtime jarName)
  if(jar STREQUAL "" OR NOT EXISTS "${jar}" OR IS_DIRECTORY "${jar}")
    message(FATAL_ERROR "TOBRILUNEX_PACKAGE_JAR must name the application archive "
                        "to pack as app/${jarName} (it is \"${jar}\")")
  endif()
  if(runtime STREQUAL "" OR NOT EXISTS "${runtime}/bin/javaw.exe" OR IS_DIRECTORY "${runtime}/bin/javaw.exe")
    message(FATAL_ERROR "TOBRILUNEX_PACKAGE_RUNTIME must name a Java runtime folder "
                        "with bin/javaw.exe (it is \"${runtime}\")")
  endif()
  windowsProgramProblem(problem "${runtime}/bin/javaw.exe")
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "${runtime}/bin/javaw.exe is not a Windows program: ${problem}; "
                        "pack a runtime made with jlink for Windows")
  endif()
endfunction()
