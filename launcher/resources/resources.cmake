# How Tobrilunex.exe presents itself to Windows: the image header, the icon,
# the version information and the application manifest; and the settings
# that make two builds of the same source byte for byte identical.
# Included from launcher/CMakeLists.txt once the target `launcher` exists.

set(resourceDir ${CMAKE_CURRENT_LIST_DIR})
set(generatedDir ${CMAKE_CURRENT_BINARY_DIR}/generated)

# --- Image header ----------------------------------------------------------
# Windows 7 (6.1) is the oldest system the launcher declares; the linker's
# defaults (4.0 and 5.2) would let it be started where it was never meant to
# run. Address-space randomisation needs the relocation table, which the
# linker keeps for a dynamic-base image even though the image is stripped.
target_link_options(launcher PRIVATE
  -Wl,--major-os-version,6 -Wl,--minor-os-version,1
  -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1
  -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--tsaware
)

# --- Reproducible builds -----------------------------------------------------
# No link time in the header, and no build folder in the code (__FILE__ in
# assertions of a debug build): then the image depends on the source alone.
# Archives need nothing: binutils writes them deterministically by default.
target_link_options(launcher PRIVATE -Wl,--no-insert-timestamp)
foreach(target IN ITEMS launcher launcher_core)
  target_compile_options(${target} PRIVATE
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=
  )
endforeach()

# --- Resource script ---------------------------------------------------------
# Everything the resources say about the product comes from the settings
# (cmake/product.cmake), escaped for the resource script and the XML of the
# manifest.
set(fileVersion "${brandFileVersion}")
set(productVersion "${brandProductVersion}")
set(versionCommas "${brandVersionCommas}")
# The fixed part's product version is the product's three numbers and a
# zero; the build's own fourth number belongs to the file version only.
string(REPLACE "." "," productVersionCommas "${brandProductVersion}.0")
tobrilunex_rc_string(rcAppName "${appName}")
tobrilunex_rc_string(rcFileDescription "${brandFileDescription}")
tobrilunex_rc_string(rcMakerName "${makerName}")
tobrilunex_rc_string(rcLegalNotice "${legalNotice}")
tobrilunex_rc_string(rcFileName "${brandExeName}")
tobrilunex_xml_text(manifestName "${brandAssemblyName}")
tobrilunex_xml_text(manifestDescription "${appName}")

# The icon images, largest first; the image ids 1, 2, ... follow this order.
# An image entered as 256 pixels wide is written as width 0 in the group.
set(iconImages "")
set(iconGroupEntries "")
set(iconFiles "")
set(iconId 0)
foreach(size IN LISTS tobrilunexIconSizes)
  math(EXPR iconId "${iconId} + 1")
  set(png "${brandIconFolder}/icon-${size}.png")
  list(APPEND iconFiles "${png}")
  file(SIZE "${png}" pngSize)
  tobrilunex_rc_string(rcPng "${png}")
  math(EXPR sizeByte "${size} % 256")
  math(EXPR widthHeight "${sizeByte} | (${sizeByte} << 8)" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND iconImages "${iconId} 3 \"${rcPng}\"\n")
  string(APPEND iconGroupEntries "  ${widthHeight}, 0, 0, 32, ${pngSize}L, ${iconId},  // ${size} x ${size}\n")
endforeach()
list(LENGTH tobrilunexIconSizes iconCount)
string(REGEX REPLACE ",  // ([0-9]+ x [0-9]+)\n$" "   // \\1" iconGroupEntries "${iconGroupEntries}")
# The image sizes are read here, so a re-rendered icon has to re-run CMake.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${iconFiles})

set(manifestFile ${generatedDir}/launcher.manifest)
tobrilunex_rc_string(rcManifestFile "${manifestFile}")
configure_file(${resourceDir}/launcher.manifest.in ${manifestFile} @ONLY)
configure_file(${resourceDir}/resources.rc.in ${generatedDir}/resources.rc @ONLY)

target_sources(launcher PRIVATE ${generatedDir}/resources.rc)
# windres reads these files by name, which no dependency scanner sees.
set_source_files_properties(${generatedDir}/resources.rc PROPERTIES
  OBJECT_DEPENDS "${iconFiles};${manifestFile}"
)
