# The distributable ZIP of a product folder for Windows users:
#
#   Tobrilunex-1.1.1-windows-x64.zip    (-windows-arm64 with an ARM64 runtime)
#     Tobrilunex-1.1.1/Tobrilunex.exe
#     Tobrilunex-1.1.1/app/builder.jar
#     Tobrilunex-1.1.1/runtime/...        (bin/javaw.exe and the rest)
#
# The launcher comes from this build; the application archive comes from
# outside, and so does the Java runtime: given ready (TOBRILUNEX_PACKAGE_RUNTIME
# below) or linked by the build from the vendor's Windows JDK
# (TOBRILUNEX_RUNTIME_JDK, cmake/runtime.cmake). The names (ZIP file, top folder, executable,
# archive) follow the product settings (cmake/product.cmake); the names
# above are the defaults'. Set them with:
#
#   cmake --preset windows -DTOBRILUNEX_PACKAGE_JAR=/path/builder.jar \
#         -DTOBRILUNEX_PACKAGE_RUNTIME=/path/runtime
#   cmake --build --preset windows --target package
#
# scripts/zip_build.cmake does the work at build time, as a script of its
# own, so that the runtime folder is read afresh on every build and the tests
# run the very same steps with other parts:
#
#   cmake -DsettingsFile=<build>/packaging/zip.settings.cmake -Djar=... -Druntime=... \
#         [-DzipOutput=...] [-DzipWork=...] -P cmake/scripts/zip_build.cmake
#
# The installer (installer.cmake) starts from the same settings file.

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/rules.cmake)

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
# build time (the scripts read it then), and otherwise from the last commit,
# so that two builds of a commit agree wherever and whenever they run
# (tobrilunex_build_time in rules.cmake).
tobrilunex_build_time(packageEpoch SOURCE_DIR "${PROJECT_SOURCE_DIR}" IGNORE_ENVIRONMENT)

# Everything the packaging scripts read from the build; the tests start from
# the same file and change single values with -D.
set(packageSettings "${CMAKE_BINARY_DIR}/packaging/zip.settings.cmake")
set_property(GLOBAL PROPERTY TOBRILUNEX_PACKAGE_SETTINGS "${packageSettings}")
set(settingsText "# The packaging settings of this build (cmake/package.cmake).\n")
# The launcher under the product's name (launcher/CMakeLists.txt copies it
# there after the link, and after signing when the build signs).
tobrilunex_setting(settingsText launcher "${CMAKE_BINARY_DIR}/launcher/${brandExeName}")
tobrilunex_setting(settingsText jar "${TOBRILUNEX_PACKAGE_JAR}")
# updater.exe beside the launcher, when the build has update settings
# (cmake/update.cmake; empty: none).
tobrilunex_setting(settingsText updaterFile "${updaterFile}")
# The runtime given, or the one linked into the build (cmake/runtime.cmake).
tobrilunex_setting(settingsText runtime "${packageRuntime}")
tobrilunex_setting(settingsText jarName "${jarName}")
tobrilunex_setting(settingsText appName "${appName}")
tobrilunex_setting(settingsText makerName "${makerName}")
tobrilunex_setting(settingsText legalNotice "${legalNotice}")
tobrilunex_setting(settingsText fileDescription "${brandFileDescription}")
tobrilunex_setting(settingsText productVersion "${brandProductVersion}")
# The runtime's machine, x64 or arm64 (cmake/runtime.cmake): in the package
# names, the manifests and the bill.
tobrilunex_setting(settingsText packageArchitecture "${packageArchitecture}")
tobrilunex_setting(settingsText brandRuntime "${TOBRILUNEX_PACKAGE_BRAND_RUNTIME}")
tobrilunex_setting(settingsText peBrandProgram "${peBrandProgram}")
tobrilunex_setting(settingsText signCommand "${packageSignCommand}")
# The ZIP and the installer hold one signed javaw.exe: the first package
# signs it, the other takes the copy kept here (packaging/runtime_program.cmake).
tobrilunex_setting(settingsText signInputs "${packageSignCommand_DEPENDS}")
tobrilunex_setting(settingsText signedPrograms "${CMAKE_BINARY_DIR}/packaging/signed-javaw")
tobrilunex_setting(settingsText epoch "${packageEpoch}")
tobrilunex_setting(settingsText python "${Python3_EXECUTABLE}")
tobrilunex_setting(settingsText packageFolder "${brandPackageFolder}")
tobrilunex_setting(settingsText zipWork "${CMAKE_BINARY_DIR}/zip")
tobrilunex_setting(settingsText zipOutput "${CMAKE_BINARY_DIR}/${brandPackageFileName}.zip")
# The bill of materials beside each package (cmake/bill_of_materials.cmake).
tobrilunex_bill_package_settings(settingsText)
tobrilunex_write_settings("${packageSettings}" "${settingsText}")

# Builds configured before the ZIP was made this way hold cpack's files,
# whose presence alone would reserve the target's name.
file(REMOVE "${CMAKE_BINARY_DIR}/CPackConfig.cmake" "${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake")
add_custom_target(package
  COMMAND "${CMAKE_COMMAND}" "-DsettingsFile=${packageSettings}" -P "${CMAKE_CURRENT_LIST_DIR}/scripts/zip_build.cmake"
  DEPENDS launcher pe_brand_tool
  COMMENT "Packing the product folder into a ZIP"
  VERBATIM)
