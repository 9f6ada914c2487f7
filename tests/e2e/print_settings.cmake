# Prints the values a packaging settings file of the build gives, one
# "name<TAB>value as hex" line each, for harness.build_settings: the tests
# read the scope, the document types, the signing and the parts the build
# was configured with from the very file its scripts include.
#
#   cmake -DsettingsFile=<build>/packaging/installer.settings.cmake -Dnames=scope;fileTypes -P print_settings.cmake

include("${settingsFile}")
foreach(name IN LISTS names)
  string(HEX "${${name}}" value)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${name}	${value}")
endforeach()
