# The product's branding: the settings a vendor gives at configure time
# (name, maker, legal notice, description, version, icon), checked, and the
# forms in which each is written into the executable, the ZIP and the file
# that tells the tests what was built.
#
# Included by CMakeLists.txt before project(): the checks need no compiler,
# and every bad value stops the configuration at once, with a message that
# names the setting and says what is wrong with it. Values that a Windows
# file name can hold but a build tool reads specially (`;`, `'`, `&`, `%`,
# `[`, blanks, letters outside ASCII) are carried as they are: the build
# never writes the executable's own name into a make or ninja rule (see
# launcher/CMakeLists.txt).

set(brandingDir ${CMAKE_CURRENT_LIST_DIR})
set(brandingSizes 256 128 64 48 32 24 16)

function(brandingFail setting problem)
  message(FATAL_ERROR "${setting}: ${problem}")
endfunction()

# Every control character (1 to 31) as a list of one-character strings.
function(brandingControlCharacters out)
  set(characters "")
  foreach(code RANGE 1 31)
    string(ASCII ${code} character)
    list(APPEND characters "${character}")
  endforeach()
  set(${out} "${characters}" PARENT_SCOPE)
endfunction()

function(brandingCheckNoControlCharacters setting value)
  brandingControlCharacters(characters)
  foreach(character IN LISTS characters)
    string(FIND "${value}" "${character}" at)
    if(NOT at EQUAL -1)
      string(HEX "${character}" code)
      string(TOUPPER "${code}" code)
      brandingFail(${setting} "\"${value}\" holds the control character 0x${code}, which no version string or file name carries")
    endif()
  endforeach()
endfunction()

# A name that Windows accepts for a file: not empty, none of < > : " / \ | ? *
# and no control character, not ending in a dot or a blank, and not a device
# name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with an extension, as in
# NUL.txt, and with blanks before the extension).
function(brandingCheckFileName setting value)
  if(value STREQUAL "")
    brandingFail(${setting} "is empty; it names a file and must not be")
  endif()
  if(value MATCHES "[<>:\"/\\|?*]")
    brandingFail(${setting} "\"${value}\" holds \"${CMAKE_MATCH_0}\", which a Windows file name cannot hold (none of < > : \" / \\ | ? *)")
  endif()
  brandingCheckNoControlCharacters(${setting} "${value}")
  if(value MATCHES "[. ]$")
    brandingFail(${setting} "\"${value}\" ends in a dot or a blank, which Windows drops from a file name")
  endif()
  string(REGEX REPLACE "\\..*$" "" stem "${value}")
  string(REGEX REPLACE " +$" "" stem "${stem}")
  string(TOUPPER "${stem}" stem)
  if(stem MATCHES "^(CON|PRN|AUX|NUL|(COM|LPT)([0-9]|¹|²|³)|CONIN\\$|CONOUT\\$)$")
    brandingFail(${setting} "\"${value}\" is the reserved device name ${stem}, which Windows does not give to a file")
  endif()
endfunction()

# A file name fits in one path component. Windows allows 255 UTF-16 units;
# the build writes the file on a Linux machine first, whose file names hold
# 255 bytes of UTF-8, which is never more than that.
function(brandingCheckNameLength setting value suffix)
  string(LENGTH "${value}${suffix}" bytes)
  if(bytes GREATER 255)
    brandingFail(${setting} "\"${value}\" is too long: \"${value}${suffix}\" would be ${bytes} bytes in UTF-8, and a file name on the build machine may have 255")
  endif()
endfunction()

# A number of a version: 0 to 65535 (each takes 16 bits in the version
# block), written without leading zeros.
function(brandingCheckVersionNumber setting value number)
  if(NOT number MATCHES "^(0|[1-9][0-9]*)$")
    brandingFail(${setting} "\"${value}\": \"${number}\" is not a number written without leading zeros")
  endif()
  string(LENGTH "${number}" digits)
  if(digits GREATER 5 OR number GREATER 65535)
    brandingFail(${setting} "\"${value}\": ${number} is above 65535, the largest number a version part can hold")
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/escapes.cmake)

# The name of the manifest's assembly identity. Windows names an assembly
# Organization.Division.Name: parts of letters and digits (ASCII), "-" and
# "_", joined by dots; a name with blanks or other characters may keep the
# loader from activating the manifest, and the program from starting. A
# product name that is such a name is taken as it is; otherwise every run of
# other characters becomes one dot ("Acme Studio" gives "Acme.Studio",
# "Zürich Tool" gives "Z.rich.Tool"), and a name with no letter or digit at
# all gives "Application".
function(brandingAssemblyName out name)
  string(REGEX REPLACE "[^A-Za-z0-9_-]+" "." identity "${name}")
  string(REGEX REPLACE "^\\.+|\\.+$" "" identity "${identity}")
  if(identity STREQUAL "")
    set(identity "Application")
  endif()
  set(${out} "${identity}" PARENT_SCOPE)
endfunction()

# The first bytes of a PNG file: sets <prefix>Width, <prefix>Height,
# <prefix>Depth and <prefix>Colour, or <prefix>Problem when it is no PNG.
function(brandingPngHeader prefix file)
  file(READ "${file}" head LIMIT 29 HEX)
  string(SUBSTRING "${head}" 0 16 signature)
  string(LENGTH "${head}" length)
  set(problem "")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR length LESS 58)
    set(problem "is not a PNG file")
  else()
    string(SUBSTRING "${head}" 24 8 chunk)
    if(NOT chunk STREQUAL "49484452")
      set(problem "is not a PNG file (no IHDR chunk first)")
    endif()
  endif()
  if(problem STREQUAL "")
    string(SUBSTRING "${head}" 32 8 width)
    string(SUBSTRING "${head}" 40 8 height)
    string(SUBSTRING "${head}" 48 2 depth)
    string(SUBSTRING "${head}" 50 2 colour)
    string(SUBSTRING "${head}" 56 2 interlace)
    foreach(field IN ITEMS width height depth colour interlace)
      math(EXPR ${field} "0x${${field}}")
      set(${prefix}${field} ${${field}} PARENT_SCOPE)
    endforeach()
  endif()
  set(${prefix}Problem "${problem}" PARENT_SCOPE)
endfunction()

# One image of the icon group: PNG, 8-bit RGBA, not interlaced, square, of
# the size it stands for.
function(brandingCheckIconImage setting file size)
  brandingPngHeader(png "${file}")
  if(NOT pngProblem STREQUAL "")
    brandingFail(${setting} "${file} ${pngProblem}")
  endif()
  if(NOT pngwidth EQUAL size OR NOT pngheight EQUAL size)
    brandingFail(${setting} "${file} is ${pngwidth} x ${pngheight} pixels, not ${size} x ${size}")
  endif()
  if(NOT pngdepth EQUAL 8 OR NOT pngcolour EQUAL 6 OR NOT pnginterlace EQUAL 0)
    brandingFail(${setting} "${file} is not an 8-bit RGBA PNG without interlacing (bit depth ${pngdepth}, colour type ${pngcolour}, interlace ${pnginterlace}); write it as 8-bit RGBA (ImageMagick: convert IN -strip PNG32:OUT)")
  endif()
endfunction()

function(brandingFindTool out setting why package)
  find_program(tool NAMES ${ARGN} NO_CACHE)
  if(NOT tool)
    brandingFail(${setting} "${why} needs ${ARGN} from the Debian package ${package}, which is not installed")
  endif()
  set(${out} "${tool}" PARENT_SCOPE)
endfunction()

function(brandingRun setting what folder)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${folder}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    brandingFail(${setting} "${what} failed (${status}): ${output}")
  endif()
endfunction()

# The seven icon images from the setting iconSource, in the folder `folder`
# (created), as icon-SIZE.png. Sets brandIconFolder to the folder that holds
# them: iconSource itself when it is a folder, `folder` when the images are
# made from an SVG or a single PNG, launcher/resources without a setting.
#
# Making them is reproducible: rsvg-convert draws the SVG at each size, and
# ImageMagick writes each image as 8-bit RGBA without time or text chunks.
function(brandingIcons source folder)
  set(setting iconSource)
  if(source STREQUAL "")
    cmake_path(SET folder NORMALIZE "${brandingDir}/../launcher/resources")
    set(brandIconFolder "${folder}" PARENT_SCOPE)
    return()
  endif()
  if(NOT IS_ABSOLUTE "${source}")
    brandingFail(${setting} "\"${source}\" is not an absolute path")
  endif()
  if(NOT EXISTS "${source}")
    brandingFail(${setting} "${source} does not exist")
  endif()
  if(IS_DIRECTORY "${source}")
    foreach(size IN LISTS brandingSizes)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}/icon-${size}.png")
      if(NOT EXISTS "${source}/icon-${size}.png")
        brandingFail(${setting} "the folder ${source} has no icon-${size}.png; it needs icon-256.png, icon-128.png, icon-64.png, icon-48.png, icon-32.png, icon-24.png and icon-16.png")
      endif()
      brandingCheckIconImage(${setting} "${source}/icon-${size}.png" ${size})
    endforeach()
    set(brandIconFolder "${source}" PARENT_SCOPE)
    return()
  endif()

  # The images are made here, at configure time: a changed file re-runs CMake.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  brandingFindTool(magick ${setting} "making the icon images" imagemagick convert-im6.q16 convert)
  # The tools work on a copy under a plain name, in a folder of their own:
  # ImageMagick reads brackets and percent signs in a file name as frame
  # and number patterns.
  set(work "${folder}/work")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  string(TOLOWER "${source}" lowerSource)
  if(lowerSource MATCHES "\\.svg$")
    brandingFindTool(rsvg ${setting} "making the icon images from an SVG" librsvg2-bin rsvg-convert)
    file(COPY_FILE "${source}" "${work}/source.svg")
    # Drawn at its own aspect ratio first: a drawing that is not square
    # would be stretched into the square images.
    brandingRun(${setting} "rsvg-convert on ${source}" "${work}"
      ${rsvg} --width 256 --format png --output aspect.png source.svg)
    brandingPngHeader(aspect "${work}/aspect.png")
    if(NOT aspectwidth EQUAL aspectheight)
      brandingFail(${setting} "${source} is not square (drawn ${aspectwidth} pixels wide it is ${aspectheight} high)")
    endif()
    foreach(size IN LISTS brandingSizes)
      brandingRun(${setting} "rsvg-convert on ${source}" "${work}"
        ${rsvg} --width ${size} --height ${size} --format png --output drawn-${size}.png source.svg)
      brandingRun(${setting} "ImageMagick on the ${size}-pixel image of ${source}" "${work}"
        ${magick} drawn-${size}.png -strip PNG32:icon-${size}.png)
    endforeach()
  elseif(lowerSource MATCHES "\\.png$")
    brandingPngHeader(png "${source}")
    if(NOT pngProblem STREQUAL "")
      brandingFail(${setting} "${source} ${pngProblem}")
    endif()
    if(NOT pngwidth EQUAL pngheight)
      brandingFail(${setting} "${source} is not square (${pngwidth} x ${pngheight} pixels)")
    endif()
    if(pngwidth LESS 256)
      brandingFail(${setting} "${source} is too small (${pngwidth} x ${pngheight} pixels); the largest icon image is 256 x 256")
    endif()
    file(COPY_FILE "${source}" "${work}/source.png")
    foreach(size IN LISTS brandingSizes)
      brandingRun(${setting} "ImageMagick on ${source}" "${work}"
        ${magick} source.png -resize ${size}x${size} -strip PNG32:icon-${size}.png)
    endforeach()
  else()
    brandingFail(${setting} "${source} is neither a folder of icon images, nor an SVG file (.svg), nor a PNG file (.png)")
  endif()
  # Only a changed image is replaced, so that configuring again with the
  # same icon rebuilds nothing.
  foreach(size IN LISTS brandingSizes)
    brandingCheckIconImage(${setting} "${work}/icon-${size}.png" ${size})
    file(COPY_FILE "${work}/icon-${size}.png" "${folder}/icon-${size}.png" ONLY_IF_DIFFERENT)
  endforeach()
  file(REMOVE_RECURSE "${work}")
  set(brandIconFolder "${folder}" PARENT_SCOPE)
endfunction()

macro(brandingSetting name type default doc)
  set(${name} "${default}" CACHE ${type} "${doc}")
endmacro()

# The settings and their defaults (the README's settings table lists them).
macro(brandingDeclareSettings)
  brandingSetting(appName STRING "Tobrilunex"
    "Product name: executable name, dialog title, product name in the version information and the ZIP")
  brandingSetting(jarName STRING "builder.jar" "File name of the application archive in the app folder")
  brandingSetting(makerName STRING "Corvane Workshop"
    "The maker's name: CompanyName in the version information, vendor of the ZIP")
  brandingSetting(legalNotice STRING "Copyright © 2026 Corvane Workshop. All rights reserved."
    "The legal notice: LegalCopyright in the version information")
  brandingSetting(fileDescription STRING ""
    "FileDescription in the version information (empty: appName)")
  brandingSetting(productVersion STRING "1.1.1"
    "Product version, three numbers of at most 65535; the file version adds fileVersionTweak")
  brandingSetting(fileVersionTweak STRING "0" "Fourth number of the file version (0 to 65535)")
  brandingSetting(iconSource FILEPATH ""
    "The icon: a folder of icon-256.png ... icon-16.png, an SVG file, or a square PNG of at least 256 pixels (empty: the launcher's own)")
endmacro()

# Checks the settings and derives what the build writes from them, as
# brand* variables in the caller's scope. Reads appName, jarName, makerName,
# legalNotice, fileDescription, productVersion and fileVersionTweak.
macro(brandingSettings)
  brandingCheckFileName(appName "${appName}")
  brandingCheckFileName(jarName "${jarName}")
  if("${makerName}" STREQUAL "")
    brandingFail(makerName "is empty; the version information and the ZIP name the maker")
  endif()
  foreach(brandingSetting IN ITEMS makerName legalNotice fileDescription)
    brandingCheckNoControlCharacters(${brandingSetting} "${${brandingSetting}}")
  endforeach()

  if(NOT "${productVersion}" MATCHES "^[^.;]+\\.[^.;]+\\.[^.;]+$")
    brandingFail(productVersion "\"${productVersion}\" is not three numbers separated by dots, such as 1.1.1")
  endif()
  string(REPLACE "." ";" brandVersionParts "${productVersion}")
  foreach(brandingNumber IN LISTS brandVersionParts)
    brandingCheckVersionNumber(productVersion "${productVersion}" "${brandingNumber}")
  endforeach()
  brandingCheckVersionNumber(fileVersionTweak "${fileVersionTweak}" "${fileVersionTweak}")
  # The longest name made of appName is the ZIP's file name.
  brandingCheckNameLength(appName "${appName}" "-${productVersion}-windows-x64.zip")
  brandingCheckNameLength(jarName "${jarName}" "")

  set(brandProductVersion "${productVersion}")
  set(brandFileVersion "${productVersion}.${fileVersionTweak}")
  string(REPLACE "." "," brandVersionCommas "${brandFileVersion}")
  set(brandExeName "${appName}.exe")
  set(brandFileDescription "${fileDescription}")
  if("${brandFileDescription}" STREQUAL "")
    set(brandFileDescription "${appName}")
  endif()
  brandingAssemblyName(brandAssemblyName "${appName}")
  # The ZIP: one folder at the top, so that extracting it anywhere gives a
  # whole product folder, and two versions extract side by side.
  set(brandPackageFolder "${appName}-${productVersion}")
  # In the ZIP's file name (only there) brackets are written as parentheses:
  # shells and many tools read a name with brackets as a wildcard pattern,
  # which a file to download and pass around should not be.
  string(REPLACE "[" "(" brandPackageFileName "${appName}-${productVersion}-windows-x64")
  string(REPLACE "]" ")" brandPackageFileName "${brandPackageFileName}")
endmacro()

# Writes what was built, for the tests and the demonstration: a JSON object
# with the settings and the names derived from them.
function(brandingWriteProductFile file)
  set(text "{\n")
  set(separator "")
  foreach(pair IN ITEMS
      appName:appName jarName:jarName exeName:brandExeName makerName:makerName
      legalNotice:legalNotice fileDescription:brandFileDescription
      productVersion:brandProductVersion fileVersionTweak:fileVersionTweak
      fileVersion:brandFileVersion iconSource:iconSource
      assemblyName:brandAssemblyName iconFolder:brandIconFolder
      packageFolder:brandPackageFolder packageFileName:brandPackageFileName
      exe:brandExePath)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 variable)
    brandingJsonString(value "${${variable}}")
    string(APPEND text "${separator}  \"${key}\": ${value}")
    set(separator ",\n")
  endforeach()
  string(APPEND text "\n}\n")
  file(WRITE "${file}" "${text}")
endfunction()
