# Every setting a configuration is given (-D on the command line, the
# product's settings file through -C, a preset's cache variables) must be one
# that this build declares: a misspelt name (`appname`, a TOBRILUNEX_ name
# with a letter missing) would otherwise be kept in the cache and silently
# ignored, and the product built with the default in its place.
#
# No list of the settings is kept apart from their declarations. When
# configuring begins (tobrilunex_take_given_settings, first in
# CMakeLists.txt), every setting given is made untyped again, as a -D without
# a type is; each declaration of the build (set(... CACHE ...), option(),
# find_program() in any module) types it again and keeps its value, as it
# does for a -D. At the end (tobrilunex_refuse_unknown_settings) a given
# setting that is still untyped is one that nothing declared: the
# configuration stops, naming it and the known setting nearest to it. So a
# module declares its settings in the ordinary way, and they are known.
#
# Not checked: CMake's and the toolchain's own variables (CMAKE_*, those of
# CMake's modules such as Python3_EXECUTABLE, internal entries, what the
# find_* commands found), and the entries of a previous configuration of
# this folder, whose names were recorded when it ended
# (_tobrilunexDeclaredSettings).
include_guard(GLOBAL)

# Where a vendor reads which settings there are.
string(CONCAT tobrilunexSettingsDocumented
       "docs/building.md (the product), docs/packaging.md (the parts and the runtime), docs/signing.md, "
       "docs/installer.md, docs/deployment.md (the manifests) and docs/updates.md; docs/product.cmake sets each one a product needs")

# Sets `out` to TRUE when the cache entry `name` is CMake's or a module's of
# CMake's own, never a setting of this build.
# The results of find_program(), find_path(), find_library() and
# find_package() that a previous configuration left in the cache are known
# by their help texts, CMake's own, even when this configuration does not
# look for them again (a program only signing needs, with signing off now).
function(_tobrilunex_foreign_setting out name)
  get_property(type CACHE "${name}" PROPERTY TYPE)
  get_property(help CACHE "${name}" PROPERTY HELPSTRING)
  if(type MATCHES "^(INTERNAL|STATIC)$" OR name MATCHES "^(CMAKE_|_|Python3_|Python_|FETCHCONTENT_)"
     OR (NOT type STREQUAL "UNINITIALIZED"
         AND help MATCHES "^(Path to a (program|file|library)\\.|The directory containing a CMake configuration file for )"))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Takes the settings given to this configuration, before anything declares
# one (CMakeLists.txt, first).
function(tobrilunex_take_given_settings)
  get_cmake_property(names CACHE_VARIABLES)
  set(given "")
  foreach(name IN LISTS names)
    _tobrilunex_foreign_setting(foreign "${name}")
    if(foreign OR name IN_LIST _tobrilunexDeclaredSettings)
      continue()
    endif()
    list(APPEND given "${name}")
    # A declaration types it again and keeps its value.
    set_property(CACHE "${name}" PROPERTY TYPE UNINITIALIZED)
  endforeach()
  set_property(GLOBAL PROPERTY TOBRILUNEX_GIVEN_SETTINGS "${given}")
endfunction()

# Sets `out` to the edit distance between `a` and `b` (letters, deletions,
# insertions and replacements, each 1; the two compared in lower case).
function(_tobrilunex_edit_distance out a b)
  string(TOLOWER "${a}" a)
  string(TOLOWER "${b}" b)
  string(LENGTH "${a}" lengthA)
  string(LENGTH "${b}" lengthB)
  set(previous "")
  foreach(j RANGE 0 ${lengthB})
    list(APPEND previous ${j})
  endforeach()
  if(lengthA EQUAL 0)
    set(${out} ${lengthB} PARENT_SCOPE)
    return()
  endif()
  math(EXPR lastA "${lengthA} - 1")
  foreach(i RANGE 0 ${lastA})
    string(SUBSTRING "${a}" ${i} 1 letterA)
    math(EXPR row "${i} + 1")
    set(current ${row})
    set(left ${row})
    list(GET previous 0 diagonal)
    if(lengthB GREATER 0)
      math(EXPR lastB "${lengthB} - 1")
      foreach(j RANGE 0 ${lastB})
        string(SUBSTRING "${b}" ${j} 1 letterB)
        math(EXPR next "${j} + 1")
        list(GET previous ${next} up)
        set(cost 1)
        if(letterA STREQUAL letterB)
          set(cost 0)
        endif()
        math(EXPR best "${diagonal} + ${cost}")
        math(EXPR viaUp "${up} + 1")
        math(EXPR viaLeft "${left} + 1")
        if(viaUp LESS best)
          set(best ${viaUp})
        endif()
        if(viaLeft LESS best)
          set(best ${viaLeft})
        endif()
        list(APPEND current ${best})
        set(left ${best})
        set(diagonal ${up})
      endforeach()
    endif()
    set(previous "${current}")
  endforeach()
  list(GET previous ${lengthB} distance)
  set(${out} ${distance} PARENT_SCOPE)
endfunction()

# Sets `out` to the setting of `known` nearest to `name` (compared without
# regard to case; the first of equals in sorted order), or to "" when none is
# near enough to be meant: more than half of the name's letters would have
# to change.
function(tobrilunex_nearest_setting out name known)
  string(TOLOWER "${name}" lowerName)
  set(nearest "")
  set(nearestDistance 1000000)
  list(SORT known)
  foreach(candidate IN LISTS known)
    string(TOLOWER "${candidate}" lowerCandidate)
    if(lowerCandidate STREQUAL lowerName)
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
    _tobrilunex_edit_distance(distance "${name}" "${candidate}")
    if(distance LESS nearestDistance)
      set(nearest "${candidate}")
      set(nearestDistance ${distance})
    endif()
  endforeach()
  string(LENGTH "${name}" length)
  math(EXPR limit "(${length} + 1) / 2")
  if(nearestDistance GREATER limit)
    set(nearest "")
  endif()
  set(${out} "${nearest}" PARENT_SCOPE)
endfunction()

# Stops the configuration when a given setting was declared by nothing
# (CMakeLists.txt, last), naming each and the nearest known setting; else
# records every declared setting's name for the next configuration of this
# folder.
function(tobrilunex_refuse_unknown_settings)
  get_property(given GLOBAL PROPERTY TOBRILUNEX_GIVEN_SETTINGS)
  get_cmake_property(names CACHE_VARIABLES)
  set(known "")
  foreach(name IN LISTS names)
    _tobrilunex_foreign_setting(foreign "${name}")
    get_property(type CACHE "${name}" PROPERTY TYPE)
    if(NOT foreign AND NOT type STREQUAL "UNINITIALIZED")
      list(APPEND known "${name}")
    endif()
  endforeach()
  set(problems "")
  foreach(name IN LISTS given)
    get_property(type CACHE "${name}" PROPERTY TYPE)
    if(NOT type STREQUAL "UNINITIALIZED")
      continue()
    endif()
    tobrilunex_nearest_setting(nearest "${name}" "${known}")
    string(APPEND problems "${name}: is not a setting of this build, and would be ignored")
    if(NOT nearest STREQUAL "")
      string(APPEND problems "; did you mean `${nearest}`?\n")
    else()
      string(APPEND problems ".\n")
    endif()
    # Not kept: a configuration without it is not refused for it again.
    unset("${name}" CACHE)
  endforeach()
  list(APPEND known ${_tobrilunexDeclaredSettings})
  list(REMOVE_DUPLICATES known)
  list(SORT known)
  set(_tobrilunexDeclaredSettings "${known}" CACHE INTERNAL "The settings this build declared")
  if(NOT problems STREQUAL "")
    string(CONCAT text "${problems}" "A variable that the product's settings file uses only itself (such as a "
                       "folder its paths are made of) is set there without CACHE. The settings are described "
                       "in ${tobrilunexSettingsDocumented}.")
    message(FATAL_ERROR "${text}")
  endif()
endfunction()
