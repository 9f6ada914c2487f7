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
# archive, vendor) follow the branding settings (cmake/branding.cmake); the
# names above are the defaults'. Set them with:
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

# The launcher, the archive and the runtime are copied in while cpack stages
# the package, the archive and the runtime from wherever the settings point
# at that moment. The stand-in runtime of the demonstration is a shell script
# and must never reach a user: only a folder whose javaw.exe is a Windows
# program is taken (product_parts.cmake, shared with the installer). A ZIP
# of an earlier run is removed first, so that a refused pack leaves no
# package behind that could be shipped by mistake. The product's names are
# read from the build's product.json: a name may hold characters ($, ;,
# quotes) that would need escaping in a script.
set(packagePartsScript "${CMAKE_BINARY_DIR}/package_parts.cmake")
file(CONFIGURE OUTPUT "${packagePartsScript}" @ONLY CONTENT [[
include([==[@PROJECT_SOURCE_DIR@/cmake/product_parts.cmake]==])
file(REMOVE "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip")
file(READ [==[@CMAKE_BINARY_DIR@/product.json]==] product)
string(JSON exe GET "${product}" exe)
string(JSON exeName GET "${product}" exeName)
string(JSON jarName GET "${product}" jarName)
string(JSON packageFolder GET "${product}" packageFolder)
set(jar "${CPACK_TOBRILUNEX_PACKAGE_JAR}")
set(runtime "${CPACK_TOBRILUNEX_PACKAGE_RUNTIME}")
checkProductParts("${jar}" "${runtime}" "${jarName}")
set(top "${CMAKE_INSTALL_PREFIX}/${packageFolder}")
file(INSTALL "${exe}" DESTINATION "${top}")
file(INSTALL "${jar}" DESTINATION "${top}/app" RENAME "${jarName}")
file(INSTALL "${runtime}/" DESTINATION "${top}/runtime" USE_SOURCE_PERMISSIONS)
]])

set(CPACK_GENERATOR ZIP)
# The names may hold quotes, backslashes and dollar signs: written escaped.
set(CPACK_VERBATIM_VARIABLES TRUE)
set(CPACK_PACKAGE_NAME "${appName}")
set(CPACK_PACKAGE_VENDOR "${makerName}")
set(CPACK_PACKAGE_VERSION "${brandProductVersion}")
set(CPACK_PACKAGE_FILE_NAME "${brandPackageFileName}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Only the product, which the script below stages: whatever the build
# installs stays out of the ZIP.
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALL_SCRIPTS "${packagePartsScript}")
set(CPACK_TOBRILUNEX_PACKAGE_JAR "${TOBRILUNEX_PACKAGE_JAR}")
set(CPACK_TOBRILUNEX_PACKAGE_RUNTIME "${TOBRILUNEX_PACKAGE_RUNTIME}")
include(CPack)
