# The distributable ZIP of a product folder for Windows users:
#
#   Tobrilunex-1.1.1-windows-x64.zip
#     Tobrilunex-1.1.1/Tobrilunex.exe
#     Tobrilunex-1.1.1/app/builder.jar
#     Tobrilunex-1.1.1/runtime/...        (bin/javaw.exe and the rest)
#
# The launcher comes from this build; the application archive and the Java
# runtime (made with jlink on Windows) come from outside and are named by the
# two cache settings below:
#
#   cmake --preset windows -DTOBRILUNEX_PACKAGE_JAR=/path/builder.jar \
#         -DTOBRILUNEX_PACKAGE_RUNTIME=/path/runtime
#   cmake --build --preset windows --target package
#
# cpack reads them as CPACK_TOBRILUNEX_PACKAGE_JAR and
# CPACK_TOBRILUNEX_PACKAGE_RUNTIME, so `cpack -D` can pack other parts
# without configuring the build again.

set(TOBRILUNEX_PACKAGE_JAR "" CACHE FILEPATH
    "Application archive to pack as app/${jarName} in the ZIP")
set(TOBRILUNEX_PACKAGE_RUNTIME "" CACHE PATH
    "Java runtime folder for Windows (with bin/javaw.exe) to pack as runtime/ in the ZIP")

set(packageVersion "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
# One folder at the top, so that extracting the ZIP anywhere gives a whole
# product folder, and two versions extract side by side.
set(packageFolder "${appName}-${packageVersion}")

install(TARGETS launcher RUNTIME DESTINATION "${packageFolder}" COMPONENT product)

# The archive and the runtime are copied in while cpack stages the package,
# from wherever the settings point at that moment. The stand-in runtime of
# the demonstration is a shell script and must never reach a user: only a
# folder whose javaw.exe is a Windows program is taken.
set(packagePartsScript "${CMAKE_BINARY_DIR}/package_parts.cmake")
file(CONFIGURE OUTPUT "${packagePartsScript}" @ONLY CONTENT [[
set(jar "${CPACK_TOBRILUNEX_PACKAGE_JAR}")
set(runtime "${CPACK_TOBRILUNEX_PACKAGE_RUNTIME}")
if(jar STREQUAL "" OR NOT EXISTS "${jar}" OR IS_DIRECTORY "${jar}")
  message(FATAL_ERROR "TOBRILUNEX_PACKAGE_JAR must name the application archive "
                      "to pack as app/@jarName@ (it is \"${jar}\")")
endif()
if(runtime STREQUAL "" OR NOT EXISTS "${runtime}/bin/javaw.exe")
  message(FATAL_ERROR "TOBRILUNEX_PACKAGE_RUNTIME must name a Java runtime folder "
                      "with bin/javaw.exe (it is \"${runtime}\")")
endif()
file(READ "${runtime}/bin/javaw.exe" magic LIMIT 2 HEX)
if(NOT magic STREQUAL "4d5a")
  message(FATAL_ERROR "${runtime}/bin/javaw.exe is not a Windows program; "
                      "pack a runtime made with jlink for Windows")
endif()
set(top "${CMAKE_INSTALL_PREFIX}/@packageFolder@")
file(INSTALL "${jar}" DESTINATION "${top}/app" RENAME "@jarName@")
file(INSTALL "${runtime}/" DESTINATION "${top}/runtime" USE_SOURCE_PERMISSIONS)
]])

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "${appName}")
set(CPACK_PACKAGE_VENDOR "${appName}")
set(CPACK_PACKAGE_VERSION "${packageVersion}")
# Kept apart: including CPack leaves its own variable set to the source
# package's name.
set(packageFileName "${appName}-${packageVersion}-windows-x64")
set(CPACK_PACKAGE_FILE_NAME "${packageFileName}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Only the product: whatever else the build installs stays out of the ZIP.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};product;/")
set(CPACK_INSTALL_SCRIPTS "${packagePartsScript}")
set(CPACK_TOBRILUNEX_PACKAGE_JAR "${TOBRILUNEX_PACKAGE_JAR}")
set(CPACK_TOBRILUNEX_PACKAGE_RUNTIME "${TOBRILUNEX_PACKAGE_RUNTIME}")
include(CPack)
