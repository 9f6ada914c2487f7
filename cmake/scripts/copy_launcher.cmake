# Copies the linked launcher to the product's file name, which is read from
# a file: the name may hold any character a Windows file name can, and none
# of them passes through a command line or a build rule on the way.
#
#   cmake -DlauncherFile=LINKED.exe -DnameFile=PATH.txt -P cmake/scripts/copy_launcher.cmake
file(READ "${nameFile}" destination)
file(COPY_FILE "${launcherFile}" "${destination}" ONLY_IF_DIFFERENT)
