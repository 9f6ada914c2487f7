# The product's Java runtime, linked on this machine from the vendor's
# Windows JDK (tools/runtime_link/link_runtime.py): jlink writes an image for
# the platform of the java.base it is given, so the build machine's own jlink,
# fed the Windows JDK's jmods/, writes a Windows runtime.
#
#   cmake --preset windows -DTOBRILUNEX_PACKAGE_JAR=/path/builder.jar \
#         -DTOBRILUNEX_RUNTIME_JDK=/path/OpenJDK17U-jdk_x64_windows.zip
#   cmake --build --preset windows --target package msi
#
# Included by CMakeLists.txt before project(): tobrilunex_runtime_settings()
# declares the settings and runs the tool's `check`, which reads only the
# JDK's java.base.jmod and asks jlink its version, so that a wrong JDK, a JDK
# without jmods, a jlink of another version or a missing module stops the
# configuration at once, before the compilers are even looked at.
# tobrilunex_add_runtime_image(), after the `package` and `msi` targets, adds
# the one target that links the runtime into <build>/runtime; both package
# targets depend on it, so a parallel build links once. The tool's stamp (a
# digest of the JDK, the jar when jdeps chooses, the module settings and the
# jlink) makes the link run again only when one of them changed.
#
# The runtime is then packed as a runtime folder given with
# TOBRILUNEX_PACKAGE_RUNTIME is: javaw.exe branded and signed, the ZIP and
# the installer holding the same files.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/rules.cmake)

set(_tobrilunexRuntimeTool "${CMAKE_CURRENT_LIST_DIR}/../tools/runtime_link/link_runtime.py")
get_filename_component(_tobrilunexRuntimeTool "${_tobrilunexRuntimeTool}" ABSOLUTE)
set(_tobrilunexRuntimeDir ${CMAKE_CURRENT_LIST_DIR})

# Declares and checks the settings; sets `packageRuntime` to the runtime
# folder the packages hold: <build>/runtime when it is linked here, else
# TOBRILUNEX_PACKAGE_RUNTIME.
macro(tobrilunex_runtime_settings)
  set(TOBRILUNEX_RUNTIME_JDK "" CACHE PATH
      "The vendor's Windows JDK (a folder, or its .zip) to link the product's runtime from")
  set(TOBRILUNEX_RUNTIME_MODULES "" CACHE STRING
      "The modules to link, comma-separated; empty: the ones jdeps finds in TOBRILUNEX_PACKAGE_JAR")
  set(TOBRILUNEX_RUNTIME_ADD_MODULES "" CACHE STRING
      "Modules added to those (looked up only at run time, such as jdk.crypto.ec,jdk.localedata)")
  set(TOBRILUNEX_RUNTIME_JLINK "" CACHE FILEPATH
      "This machine's jlink; empty: the first of JAVA_HOME, /usr/lib/jvm and PATH of the JDK's version")
  set(packageRuntime "${TOBRILUNEX_PACKAGE_RUNTIME}")
  set(runtimeJlink "")
  # The machine the runtime is for: x64 or arm64. Each is a product of its
  # own, with its own package names; without a runtime setting, x64.
  set(packageArchitecture x64)
  if(NOT "${TOBRILUNEX_RUNTIME_JDK}" STREQUAL "")
    if(NOT "${TOBRILUNEX_PACKAGE_RUNTIME}" STREQUAL "")
      tobrilunex_fail(TOBRILUNEX_PACKAGE_RUNTIME
                      "and TOBRILUNEX_RUNTIME_JDK are both given; give one: a ready runtime folder "
                      "(TOBRILUNEX_PACKAGE_RUNTIME) or the Windows JDK to link it from (TOBRILUNEX_RUNTIME_JDK)")
    endif()
    _tobrilunex_check_runtime_jdk(runtimeJlink packageArchitecture)
    set(packageRuntime "${CMAKE_BINARY_DIR}/runtime")
  elseif(NOT "${TOBRILUNEX_PACKAGE_RUNTIME}" STREQUAL "")
    # A ready runtime is packed as it is: the module settings, which only
    # the link reads, would be ignored.
    foreach(_tobrilunexSetting IN ITEMS TOBRILUNEX_RUNTIME_MODULES TOBRILUNEX_RUNTIME_ADD_MODULES
                                        TOBRILUNEX_RUNTIME_JLINK)
      if(NOT "${${_tobrilunexSetting}}" STREQUAL "")
        tobrilunex_fail(${_tobrilunexSetting} "is given beside TOBRILUNEX_PACKAGE_RUNTIME, a ready runtime that is "
                        "packed as it is, so it would be ignored; it is for a runtime linked from "
                        "TOBRILUNEX_RUNTIME_JDK. Link the runtime with it, or leave it empty")
      endif()
    endforeach()
    # The bill of materials (TOBRILUNEX_SBOM, on by default) names the
    # runtime from its release file, which jlink writes into every image.
    if(TOBRILUNEX_SBOM AND NOT EXISTS "${TOBRILUNEX_PACKAGE_RUNTIME}/release")
      tobrilunex_fail(TOBRILUNEX_PACKAGE_RUNTIME "${TOBRILUNEX_PACKAGE_RUNTIME} has no release file, from which the "
                      "bill of materials names the runtime (its version and maker): give the runtime folder as "
                      "jlink wrote it, or set TOBRILUNEX_SBOM to OFF to write no bill")
    endif()
    tobrilunex_runtime_architecture(packageArchitecture "${TOBRILUNEX_PACKAGE_RUNTIME}/bin/javaw.exe")
  endif()
endmacro()

# Sets `out` to the architecture (x64 or arm64) of the Windows program
# `program` (a ready runtime's javaw.exe), read from its PE header's
# machine field; stops, naming TOBRILUNEX_PACKAGE_RUNTIME, for any other.
function(tobrilunex_runtime_architecture out program)
  file(READ "${program}" dosHeader LIMIT 64 HEX)
  string(LENGTH "${dosHeader}" length)
  if(length LESS 128 OR NOT dosHeader MATCHES "^4d5a")
    tobrilunex_fail(TOBRILUNEX_PACKAGE_RUNTIME "${program} is not a Windows program (no MZ header)")
  endif()
  # e_lfanew, little-endian, at offset 60.
  string(SUBSTRING "${dosHeader}" 120 8 offsetHex)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" offsetHex "${offsetHex}")
  math(EXPR peOffset "0x${offsetHex}")
  file(READ "${program}" peHeader OFFSET ${peOffset} LIMIT 6 HEX)
  if(peHeader MATCHES "^50450000(....)$")
    set(machine "${CMAKE_MATCH_1}")
  else()
    tobrilunex_fail(TOBRILUNEX_PACKAGE_RUNTIME "${program} is not a Windows program (no PE header)")
  endif()
  if(machine STREQUAL "6486")
    set(${out} x64 PARENT_SCOPE)
  elseif(machine STREQUAL "64aa")
    set(${out} arm64 PARENT_SCOPE)
  else()
    tobrilunex_fail(TOBRILUNEX_PACKAGE_RUNTIME "${program} is for the machine 0x${machine}; the runtime must be for "
                    "x64 (0x8664) or arm64 (0xaa64) Windows")
  endif()
endfunction()

# The interpreter that runs the tool: the build's (Python3_EXECUTABLE) when
# it is set, else Debian's, else the first python3 on the PATH.
function(_tobrilunex_runtime_python out)
  if(DEFINED Python3_EXECUTABLE)
    set(python "${Python3_EXECUTABLE}")
  elseif(EXISTS /usr/bin/python3)
    set(python /usr/bin/python3)
  else()
    find_program(python python3 REQUIRED)
  endif()
  set(${out} "${python}" PARENT_SCOPE)
endfunction()

# A module list as the tool takes it: comma-separated (a CMake list is
# accepted too).
function(_tobrilunex_runtime_modules out value)
  string(REPLACE ";" "," value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Runs the tool's `check` on the settings; stops with its message, which
# names the setting, the file and the way out. Sets `jlinkOut` to the jlink
# it chose, so that the link uses the one this configuration saw, and
# `architectureOut` to the machine of the JDK's platform (x64 or arm64).
function(_tobrilunex_check_runtime_jdk jlinkOut architectureOut)
  _tobrilunex_runtime_python(python)
  _tobrilunex_runtime_modules(modules "${TOBRILUNEX_RUNTIME_MODULES}")
  _tobrilunex_runtime_modules(addModules "${TOBRILUNEX_RUNTIME_ADD_MODULES}")
  set(summary "${CMAKE_BINARY_DIR}/packaging/runtime-check.txt")
  file(REMOVE "${summary}")
  # The values go as --option=value, so that one starting with "-" stays a value.
  execute_process(
    COMMAND "${python}" "${_tobrilunexRuntimeTool}" check "--jdk=${TOBRILUNEX_RUNTIME_JDK}"
            "--jlink=${TOBRILUNEX_RUNTIME_JLINK}" "--modules=${modules}" "--add-modules=${addModules}"
            "--summary=${summary}"
    RESULT_VARIABLE result OUTPUT_VARIABLE found ERROR_VARIABLE problem
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    file(REMOVE "${summary}")
    string(REGEX REPLACE "^link_runtime: " "" problem "${problem}")
    if(problem STREQUAL "")
      set(problem "TOBRILUNEX_RUNTIME_JDK: checking ${TOBRILUNEX_RUNTIME_JDK} failed (status ${result})")
    endif()
    message(FATAL_ERROR "${problem}")
  endif()
  file(STRINGS "${summary}" lines)
  file(REMOVE "${summary}")
  set(jlink "")
  set(architecture "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^jlink=(.*)$")
      set(jlink "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^machine=(.*)$")
      set(architecture "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT architecture MATCHES "^(x64|arm64)$")
    message(FATAL_ERROR "TOBRILUNEX_RUNTIME_JDK: checking ${TOBRILUNEX_RUNTIME_JDK} named no machine (x64 or arm64)")
  endif()
  string(REGEX REPLACE "^link_runtime: " "" found "${found}")
  message(STATUS "The Java runtime is linked from ${found}")
  set(${jlinkOut} "${jlink}" PARENT_SCOPE)
  set(${architectureOut} "${architecture}" PARENT_SCOPE)
endfunction()

# Writes <build>/packaging/runtime.settings.cmake (after the installer's,
# which it includes; the tests start from it too)
# and, when the runtime is linked here, adds the `runtime_image` target that
# `package` and `msi` depend on.
function(tobrilunex_add_runtime_image)
  get_property(installerSettings GLOBAL PROPERTY TOBRILUNEX_INSTALLER_SETTINGS)
  _tobrilunex_runtime_modules(modules "${TOBRILUNEX_RUNTIME_MODULES}")
  _tobrilunex_runtime_modules(addModules "${TOBRILUNEX_RUNTIME_ADD_MODULES}")
  set(runtimeSettings "${CMAKE_BINARY_DIR}/packaging/runtime.settings.cmake")
  set(text "# The runtime link's settings of this build (cmake/runtime.cmake).\n")
  tobrilunex_settings_include(text "${installerSettings}")
  tobrilunex_setting(text linkTool "${_tobrilunexRuntimeTool}")
  tobrilunex_setting(text runtimeJdk "${TOBRILUNEX_RUNTIME_JDK}")
  tobrilunex_setting(text packageArchitecture "${packageArchitecture}")
  tobrilunex_setting(text runtimeModules "${modules}")
  tobrilunex_setting(text runtimeAddModules "${addModules}")
  tobrilunex_setting(text runtimeJlink "${runtimeJlink}")
  tobrilunex_setting(text runtimeStamp "${CMAKE_BINARY_DIR}/packaging/runtime.stamp")
  tobrilunex_setting(text runtimeSummary "${CMAKE_BINARY_DIR}/packaging/runtime.summary.txt")
  tobrilunex_setting(text runtimeLock "${CMAKE_BINARY_DIR}/packaging/runtime.lock")
  tobrilunex_write_settings("${runtimeSettings}" "${text}")
  if("${TOBRILUNEX_RUNTIME_JDK}" STREQUAL "")
    return()
  endif()
  # Always run: the tool itself compares the inputs with the stamp, which is
  # how a changed JDK, jar or jlink (outside the build's view) is seen.
  add_custom_target(runtime_image
    COMMAND "${CMAKE_COMMAND}" "-DsettingsFile=${runtimeSettings}"
            -P "${_tobrilunexRuntimeDir}/scripts/runtime_build.cmake"
    COMMENT "Linking the Java runtime from ${TOBRILUNEX_RUNTIME_JDK}"
    VERBATIM)
  add_dependencies(package runtime_image)
  add_dependencies(msi runtime_image)
endfunction()
