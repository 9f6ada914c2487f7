# The product's icon: the seven images of the executable's icon group
# (tobrilunexIconSizes in rules.cmake), from the setting iconSource, checked
# and, from an SVG or a single PNG, made at configure time.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/rules.cmake)
set(_tobrilunexIconsDir ${CMAKE_CURRENT_LIST_DIR})

# The first bytes of a PNG file: sets <prefix>Width, <prefix>Height,
# <prefix>Depth and <prefix>Colour, or <prefix>Problem when it is no PNG.
function(_tobrilunex_png_header prefix file)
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
function(_tobrilunex_check_icon_image setting file size)
  _tobrilunex_png_header(png "${file}")
  if(NOT pngProblem STREQUAL "")
    tobrilunex_fail(${setting} "${file} ${pngProblem}")
  endif()
  if(NOT pngwidth EQUAL size OR NOT pngheight EQUAL size)
    tobrilunex_fail(${setting} "${file} is ${pngwidth} x ${pngheight} pixels, not ${size} x ${size}")
  endif()
  if(NOT pngdepth EQUAL 8 OR NOT pngcolour EQUAL 6 OR NOT pnginterlace EQUAL 0)
    tobrilunex_fail(${setting} "${file} is not an 8-bit RGBA PNG without interlacing (bit depth ${pngdepth}, colour type ${pngcolour}, interlace ${pnginterlace}); write it as 8-bit RGBA (ImageMagick: convert IN -strip PNG32:OUT)")
  endif()
endfunction()

function(_tobrilunex_find_tool out setting why package)
  find_program(tool NAMES ${ARGN} NO_CACHE)
  if(NOT tool)
    tobrilunex_fail(${setting} "${why} needs ${ARGN} from the Debian package ${package}, which is not installed")
  endif()
  set(${out} "${tool}" PARENT_SCOPE)
endfunction()

function(_tobrilunex_run setting what folder)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${folder}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    tobrilunex_fail(${setting} "${what} failed (${status}): ${output}")
  endif()
endfunction()

# The seven icon images from the setting iconSource, in the folder `folder`
# (created), as icon-SIZE.png. Sets brandIconFolder to the folder that holds
# them: iconSource itself when it is a folder, `folder` when the images are
# made from an SVG or a single PNG, launcher/resources without a setting.
#
# Making them is reproducible: rsvg-convert draws the SVG at each size, and
# ImageMagick writes each image as 8-bit RGBA without time or text chunks.
function(tobrilunex_icons source folder)
  set(setting iconSource)
  if(source STREQUAL "")
    cmake_path(SET folder NORMALIZE "${_tobrilunexIconsDir}/../launcher/resources")
    set(brandIconFolder "${folder}" PARENT_SCOPE)
    return()
  endif()
  if(NOT IS_ABSOLUTE "${source}")
    tobrilunex_fail(${setting} "\"${source}\" is not an absolute path")
  endif()
  if(NOT EXISTS "${source}")
    tobrilunex_fail(${setting} "${source} does not exist")
  endif()
  if(IS_DIRECTORY "${source}")
    foreach(size IN LISTS tobrilunexIconSizes)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}/icon-${size}.png")
      if(NOT EXISTS "${source}/icon-${size}.png")
        tobrilunex_fail(${setting} "the folder ${source} has no icon-${size}.png; it needs icon-256.png, icon-128.png, icon-64.png, icon-48.png, icon-32.png, icon-24.png and icon-16.png")
      endif()
      _tobrilunex_check_icon_image(${setting} "${source}/icon-${size}.png" ${size})
    endforeach()
    set(brandIconFolder "${source}" PARENT_SCOPE)
    return()
  endif()

  # The images are made here, at configure time: a changed file re-runs CMake.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  _tobrilunex_find_tool(magick ${setting} "making the icon images" imagemagick convert-im6.q16 convert)
  # The tools work on a copy under a plain name, in a folder of their own:
  # ImageMagick reads brackets and percent signs in a file name as frame
  # and number patterns.
  set(work "${folder}/work")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  string(TOLOWER "${source}" lowerSource)
  if(lowerSource MATCHES "\\.svg$")
    _tobrilunex_find_tool(rsvg ${setting} "making the icon images from an SVG" librsvg2-bin rsvg-convert)
    file(COPY_FILE "${source}" "${work}/source.svg")
    # Drawn at its own aspect ratio first: a drawing that is not square
    # would be stretched into the square images.
    _tobrilunex_run(${setting} "rsvg-convert on ${source}" "${work}"
      ${rsvg} --width 256 --format png --output aspect.png source.svg)
    _tobrilunex_png_header(aspect "${work}/aspect.png")
    if(NOT aspectwidth EQUAL aspectheight)
      tobrilunex_fail(${setting} "${source} is not square (drawn ${aspectwidth} pixels wide it is ${aspectheight} high)")
    endif()
    foreach(size IN LISTS tobrilunexIconSizes)
      _tobrilunex_run(${setting} "rsvg-convert on ${source}" "${work}"
        ${rsvg} --width ${size} --height ${size} --format png --output drawn-${size}.png source.svg)
      _tobrilunex_run(${setting} "ImageMagick on the ${size}-pixel image of ${source}" "${work}"
        ${magick} drawn-${size}.png -strip PNG32:icon-${size}.png)
    endforeach()
  elseif(lowerSource MATCHES "\\.png$")
    _tobrilunex_png_header(png "${source}")
    if(NOT pngProblem STREQUAL "")
      tobrilunex_fail(${setting} "${source} ${pngProblem}")
    endif()
    if(NOT pngwidth EQUAL pngheight)
      tobrilunex_fail(${setting} "${source} is not square (${pngwidth} x ${pngheight} pixels)")
    endif()
    if(pngwidth LESS 256)
      tobrilunex_fail(${setting} "${source} is too small (${pngwidth} x ${pngheight} pixels); the largest icon image is 256 x 256")
    endif()
    file(COPY_FILE "${source}" "${work}/source.png")
    foreach(size IN LISTS tobrilunexIconSizes)
      _tobrilunex_run(${setting} "ImageMagick on ${source}" "${work}"
        ${magick} source.png -resize ${size}x${size} -strip PNG32:icon-${size}.png)
    endforeach()
  else()
    tobrilunex_fail(${setting} "${source} is neither a folder of icon images, nor an SVG file (.svg), nor a PNG file (.png)")
  endif()
  # Only a changed image is replaced, so that configuring again with the
  # same icon rebuilds nothing.
  foreach(size IN LISTS tobrilunexIconSizes)
    _tobrilunex_check_icon_image(${setting} "${work}/icon-${size}.png" ${size})
    file(COPY_FILE "${work}/icon-${size}.png" "${folder}/icon-${size}.png" ONLY_IF_DIFFERENT)
  endforeach()
  file(REMOVE_RECURSE "${work}")
  set(brandIconFolder "${folder}" PARENT_SCOPE)
endfunction()
