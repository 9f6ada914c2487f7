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

# What packing needs to know of a Windows program, as the product's resource
# editor reads it (`pe_brand check`, the one PE reader of the build): sets
# <prefix>Problem to why `path` is no PE image at all (or "" when it is one),
# and <prefix>Machine (x86-64, arm64, or 0x....), <prefix>Format (pe32+ or
# pe32), <prefix>Subsystem
# (windows-gui, windows-console, or the number), <prefix>Signed (yes|no),
# <prefix>Brandable (yes|no) and <prefix>Reason (why not brandable).
# `peBrandProgram` is the editor's path (the settings file gives it).
function(tobrilunex_inspect_program prefix path)
  if("${peBrandProgram}" STREQUAL "" OR NOT EXISTS "${peBrandProgram}")
    message(FATAL_ERROR "the branding tool pe_brand was not built (\"${peBrandProgram}\"): "
                        "build the package or msi target, which builds it first")
  endif()
  execute_process(COMMAND "${peBrandProgram}" check "${path}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE problem
                  ERROR_STRIP_TRAILING_WHITESPACE)
  foreach(field IN ITEMS Machine Format Subsystem Signed Brandable Reason)
    set(${prefix}${field} "" PARENT_SCOPE)
  endforeach()
  if(NOT result EQUAL 0)
    # "FILE: reason": the file is named by the caller's message already.
    string(FIND "${problem}" "${path}: " at)
    if(at EQUAL 0)
      string(LENGTH "${path}: " skip)
      string(SUBSTRING "${problem}" ${skip} -1 problem)
    endif()
    if(problem STREQUAL "")
      set(problem "the resource editor could not read it (exit status ${result})")
    endif()
    set(${prefix}Problem "${problem}" PARENT_SCOPE)
    return()
  endif()
  set(${prefix}Problem "" PARENT_SCOPE)
  string(REPLACE "\n" ";" lines "${report}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(machine|format|subsystem|signed|brandable|reason)=(.*)$")
      string(SUBSTRING "${CMAKE_MATCH_1}" 0 1 first)
      string(TOUPPER "${first}" first)
      string(SUBSTRING "${CMAKE_MATCH_1}" 1 -1 rest)
      set(${prefix}${first}${rest} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Stops with a message naming the setting when `jar` is not a file or
# `runtime` is not a Java runtime folder for Windows; `jarName` is the
# archive's name inside the product's app folder.
function(tobrilunex_check_product_parts jar runtime jarName)
  if(NOT jar STREQUAL "" AND NOT EXISTS "${jar}")
    message(FATAL_ERROR "TOBRILUNEX_PACKAGE_JAR: ${jar} does not exist (it was there when the build was configured)")
  endif()
  if(jar STREQUAL "" OR IS_DIRECTORY "${jar}")
    message(FATAL_ERROR "TOBRILUNEX_PACKAGE_JAR must name the application archive "
                        "to pack as app/${jarName} (it is \"${jar}\")")
  endif()
  if(runtime STREQUAL "" OR NOT EXISTS "${runtime}/bin/javaw.exe" OR IS_DIRECTORY "${runtime}/bin/javaw.exe")
    message(FATAL_ERROR "TOBRILUNEX_PACKAGE_RUNTIME must name a Java runtime folder "
                        "with bin/javaw.exe (it is \"${runtime}\")")
  endif()
  # A Java runtime made with jlink on Linux, the demonstration's stand-in
  # shell script or any text file starting with "MZ" must never reach a
  # user: javaw.exe must be a 64-bit program of the Windows GUI subsystem,
  # for x86-64 or ARM64 (the x64 launcher starts either).
  tobrilunex_inspect_program(javaw "${runtime}/bin/javaw.exe")
  set(problem "${javawProblem}")
  if(problem STREQUAL "" AND NOT javawMachine MATCHES "^(x86-64|arm64)$")
    set(problem "it is not built for x86-64 or ARM64 (machine ${javawMachine})")
  elseif(problem STREQUAL "" AND NOT javawFormat STREQUAL "pe32+")
    set(problem "it has no 64-bit (PE32+) optional header")
  elseif(problem STREQUAL "" AND NOT javawSubsystem STREQUAL "windows-gui")
    set(problem "it is not a program of the Windows GUI subsystem (subsystem ${javawSubsystem})")
  endif()
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "${runtime}/bin/javaw.exe is not a Windows program: ${problem}; "
                        "pack a runtime made with jlink for Windows")
  endif()
endfunction()
