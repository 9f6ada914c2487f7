# updater.exe, the Windows program that updates an installed product
# (main.cpp and the system layer *_win32.cpp), built like the launcher: no C
# runtime, its own entry point, system libraries only, reproducible.
# Included once, for Windows builds; the program itself only exists when the
# product is built with the update settings (tobrilunexUpdates).
include_guard(GLOBAL)

set(updaterSourceDir ${CMAKE_CURRENT_LIST_DIR})

# The system layer: every call into Windows the update sequence makes. A
# library of its own, so that the test tools call exactly the code the
# updater runs.
add_library(updater_system STATIC
  ${updaterSourceDir}/crypto_win32.cpp
  ${updaterSourceDir}/files_win32.cpp
  ${updaterSourceDir}/msi_win32.cpp
  ${updaterSourceDir}/net_win32.cpp
  ${updaterSourceDir}/process_win32.cpp
  ${updaterSourceDir}/registry_win32.cpp
  ${updaterSourceDir}/trust_win32.cpp
)
target_include_directories(updater_system PUBLIC ${updaterSourceDir})
# By their linker names: `msi` is also the name of the installer target.
target_link_libraries(updater_system PUBLIC launcher_core -lwinhttp -lbcrypt -lcrypt32 -lwintrust -lmsi -ladvapi32)
# The same compilation as the launcher's: no exceptions, no type
# information, no unwind tables, each function in its own section, and no
# build folder in the code.
set(updaterCompileOptions -Wall -Wextra -Werror -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
target_compile_options(updater_system PRIVATE ${updaterCompileOptions})
# For the programs, wherever they are defined.
set_property(GLOBAL PROPERTY TOBRILUNEX_UPDATER_COMPILE_OPTIONS "${updaterCompileOptions}")

# tobrilunex_add_updater_program(<target> OUTPUT_DIRECTORY <folder> URL <feed address>
#                                KEYS <update_keys.inc> VERSION <A.B.C> UPGRADE_CODE <{...}>
#                                [ARCHITECTURE x64|arm64] [MAKER <name>] [APP <name>])
# An updater program for the product of this build: the real one (target
# `updater`), or one with test values for the test tools.
function(tobrilunex_add_updater_program target)
  cmake_parse_arguments(arg "" "OUTPUT_DIRECTORY;URL;KEYS;VERSION;UPGRADE_CODE;ARCHITECTURE;MAKER;APP" "" ${ARGN})
  set(updaterSourceDir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(NOT arg_ARCHITECTURE)
    set(arg_ARCHITECTURE x64)
  endif()
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}-generated)
  get_filename_component(keysFolder "${arg_KEYS}" DIRECTORY)
  get_filename_component(keysName "${arg_KEYS}" NAME)
  # The names its registry keys and staging folder are made of: the
  # product's, unless a test gives names of its own.
  if(NOT arg_MAKER)
    set(arg_MAKER "${makerName}")
  endif()
  if(NOT arg_APP)
    set(arg_APP "${appName}")
  endif()
  tobrilunex_cpp_string(cppAppName "${arg_APP}")
  tobrilunex_cpp_string(cppMakerName "${arg_MAKER}")
  tobrilunex_cpp_string(cppFeedUrl "${arg_URL}")
  tobrilunex_cpp_string(cppLauncherName "${brandExeName}")
  tobrilunex_cpp_string(cppJarName "${jarName}")
  set(cppVersion "${arg_VERSION}")
  set(cppUpgradeCode "${arg_UPGRADE_CODE}")
  set(cppArchitecture "${arg_ARCHITECTURE}")
  set(keysIncludeName "${keysName}")
  configure_file(${updaterSourceDir}/resources/updater_settings.hpp.in ${generated}/updater_settings.hpp @ONLY)

  # Resources: the product's version information and a manifest that never
  # asks for elevation.
  tobrilunex_rc_string(rcAppName "${appName}")
  tobrilunex_rc_string(rcMakerName "${makerName}")
  tobrilunex_rc_string(rcLegalNotice "${legalNotice}")
  tobrilunex_rc_string(rcFileDescription "${appName} updater")
  tobrilunex_xml_text(manifestName "${brandAssemblyName}.Updater")
  tobrilunex_xml_text(manifestDescription "${appName} updater")
  set(fileVersion "${brandFileVersion}")
  set(productVersion "${brandProductVersion}")
  set(versionCommas "${brandVersionCommas}")
  string(REPLACE "." "," productVersionCommas "${brandProductVersion}.0")
  set(manifestFile ${generated}/updater.manifest)
  tobrilunex_rc_string(rcManifestFile "${manifestFile}")
  configure_file(${updaterSourceDir}/resources/updater.manifest.in ${manifestFile} @ONLY)
  configure_file(${updaterSourceDir}/resources/updater.rc.in ${generated}/updater.rc @ONLY)
  set_source_files_properties(${generated}/updater.rc PROPERTIES OBJECT_DEPENDS "${manifestFile}")

  add_executable(${target} WIN32
    ${updaterSourceDir}/main.cpp
    ${PROJECT_SOURCE_DIR}/launcher/runtime_support_win32.cpp
    ${generated}/updater.rc
  )
  set_target_properties(${target} PROPERTIES OUTPUT_NAME updater RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  target_include_directories(${target} PRIVATE ${generated} ${keysFolder})
  set_property(SOURCE ${updaterSourceDir}/main.cpp APPEND PROPERTY OBJECT_DEPENDS "${arg_KEYS}")
  target_link_libraries(${target} PRIVATE updater_system updater_core launcher_core)
  get_property(compileOptions GLOBAL PROPERTY TOBRILUNEX_UPDATER_COMPILE_OPTIONS)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${compileOptions}>")
  # No C runtime: the system enters at updaterEntry (main.cpp); kernel32 and
  # the system libraries of the layer are all it imports.
  target_link_options(${target} PRIVATE -nostdlib -static -Wl,--entry,updaterEntry -s -Wl,--gc-sections
    -Wl,--no-insert-timestamp
    -Wl,--major-os-version,6 -Wl,--minor-os-version,1
    -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1
    -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--tsaware)
  target_link_libraries(${target} PRIVATE stdc++ gcc kernel32)
  # The linker's map of what went where, for the size report.
  target_link_options(${target} PRIVATE -Wl,-Map=${arg_OUTPUT_DIRECTORY}/updater.map)
  set_target_properties(${target} PROPERTIES ADDITIONAL_CLEAN_FILES ${arg_OUTPUT_DIRECTORY}/updater.map)
endfunction()

if(tobrilunexUpdates)
  tobrilunex_add_updater_program(updater
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/updater
    URL "${TOBRILUNEX_UPDATE_URL}"
    KEYS "${updateKeysInclude}"
    VERSION "${productVersion}"
    UPGRADE_CODE "${tobrilunexUpgradeCode}"
    ARCHITECTURE "${packageArchitecture}"
  )
endif()
