# Copies the linked launcher to the product's file name, which is read from
# a file: the name may hold any character a Windows file name can, and none
# of them passes through a command line or a build rule on the way.
#
#   cmake -DlauncherFile=LINKED.exe -DnameFile=PATH.txt -P cmake/scripts/copy_launcher.cmake
#
# The path it copied to is kept beside the name file; when the product is
# renamed, the executable under the old name is removed, so that the build
# folder holds the product's launcher under one name only.
include(${CMAKE_CURRENT_LIST_DIR}/../rules.cmake)
tobrilunex_require(copy_launcher.cmake launcherFile nameFile)
file(READ "${nameFile}" destination)
set(copiedFile "${nameFile}.copied")
if(EXISTS "${copiedFile}")
  file(READ "${copiedFile}" previous)
  if(NOT previous STREQUAL destination)
    file(REMOVE "${previous}")
  endif()
endif()
file(COPY_FILE "${launcherFile}" "${destination}" ONLY_IF_DIFFERENT)
file(WRITE "${copiedFile}" "${destination}")
