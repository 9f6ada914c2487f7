# The distributable ZIP of a product folder for Windows users:
#
#   Tobrilunex-1.1.1-windows-x64.zip
#     Tobrilunex-1.1.1/Tobrilunex.exe
#     Tobrilunex-1.1.1/app/builder.jar
#     Tobrilunex-1.1.1/runtime/...        (bin/javaw.exe and the rest)
#
# The launcher comes from this build; the application archive and the Java
# runtime (made with jlink on Windows) come from outside and are named by the
# two cache settings below. The names (ZIP file, top folder, executable,
# archive) follow the branding settings (cmake/branding.cmake); the names
# above are the defaults'. Set them with:
#
#   cmake --preset windows -DTOBRILUNEX_PACKAGE_JAR=/path/builder.jar \
#         -DTOBRILUNEX_PACKAGE_RUNTIME=/path/runtime
#   cmake --build --preset windows --target package
#
# zip_build.cmake does the work at build time, as a script of its own, so
# that the runtime folder is read afresh on every build and the tests run the
# very same steps with other parts:
#
#   cmake -Dsettings=<build>/package_settings.cmake -Djar=... -Druntime=... \
#         [-Doutput=...] [-Dwork=...] -P cmake/zip_build.cmake
#
# The installer (msi.cmake) starts from the same settings file.

set(TOBRILUNEX_PACKAGE_JAR "" CACHE FILEPATH
    "Application archive to pack as app/${jarName} in the ZIP and the installer")
set(TOBRILUNEX_PACKAGE_RUNTIME "" CACHE PATH
    "Java runtime folder for Windows (with bin/javaw.exe) to pack as runtime/ in the ZIP and the installer")
option(TOBRILUNEX_PACKAGE_BRAND_RUNTIME
       "Write the product's name, maker, version and icon into the packed runtime's javaw.exe" ON)

# The product's own tool that writes the product's identity into javaw.exe:
# a program for this machine, built beside the cross build.
include(${PROJECT_SOURCE_DIR}/tools/pe_brand/host_tool.cmake)

# Signed when the build signs (cmake/signing.cmake defines the command then):
# the branded javaw.exe is signed with the product's key, as the launcher is.
set(packageSignCommand "")
if(COMMAND tobrilunex_sign_command)
  tobrilunex_sign_command(packageSignCommand INPUT "<file>" OUTPUT "<file>")
endif()

# Times written into packages come from SOURCE_DATE_EPOCH when it is set at
# build time, and otherwise from the last commit, so that two builds of a
# commit agree wherever and whenever they run.
set(packageEpoch 1735689600)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                  OUTPUT_VARIABLE commitTime OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(commitTime MATCHES "^[0-9]+$")
    set(packageEpoch "${commitTime}")
  endif()
endif()

# Everything the packaging scripts read from the build; the tests start from
# the same file and change single values with -D. Values are written as
# bracket arguments, which take any text as it is.
set(packageSettings "${CMAKE_BINARY_DIR}/package_settings.cmake")
function(packageSetting out name value)
  string(APPEND ${out} "if(NOT DEFINED ${name})\n  set(${name} [==[${value}]==])\nendif()\n")
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()
set(settingsText "# The packaging settings of this build (cmake/package.cmake).\n")
# The launcher under the product's name (launcher/CMakeLists.txt copies it
# there after the link, and after signing when the build signs).
packageSetting(settingsText launcher "${CMAKE_BINARY_DIR}/launcher/${brandExeName}")
packageSetting(settingsText jar "${TOBRILUNEX_PACKAGE_JAR}")
packageSetting(settingsText runtime "${TOBRILUNEX_PACKAGE_RUNTIME}")
packageSetting(settingsText jarName "${jarName}")
packageSetting(settingsText appName "${appName}")
packageSetting(settingsText makerName "${makerName}")
packageSetting(settingsText legalNotice "${legalNotice}")
packageSetting(settingsText fileDescription "${brandFileDescription}")
packageSetting(settingsText productVersion "${brandProductVersion}")
packageSetting(settingsText brandRuntime "${TOBRILUNEX_PACKAGE_BRAND_RUNTIME}")
packageSetting(settingsText peBrandProgram "${peBrandProgram}")
packageSetting(settingsText signCommand "${packageSignCommand}")
packageSetting(settingsText epoch "${packageEpoch}")
packageSetting(settingsText python "${Python3_EXECUTABLE}")
packageSetting(settingsText packageFolder "${brandPackageFolder}")
packageSetting(settingsText zipWork "${CMAKE_BINARY_DIR}/zip")
packageSetting(settingsText zipOutput "${CMAKE_BINARY_DIR}/${brandPackageFileName}.zip")
file(GENERATE OUTPUT "${packageSettings}" CONTENT "${settingsText}")

# Builds configured before the ZIP was made this way hold cpack's files,
# whose presence alone would reserve the target's name.
file(REMOVE "${CMAKE_BINARY_DIR}/CPackConfig.cmake" "${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake")
add_custom_target(package
  COMMAND "${CMAKE_COMMAND}" "-Dsettings=${packageSettings}" -P "${CMAKE_CURRENT_LIST_DIR}/zip_build.cmake"
  DEPENDS launcher pe_brand_tool
  COMMENT "Packing the product folder into a ZIP"
  VERBATIM)
