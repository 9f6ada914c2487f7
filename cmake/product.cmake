# The product's settings: the settings a vendor gives at configure time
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

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/rules.cmake)

# The name of the manifest's assembly identity. Windows names an assembly
# Organization.Division.Name: parts of letters and digits (ASCII), "-" and
# "_", joined by dots; a name with blanks or other characters may keep the
# loader from activating the manifest, and the program from starting. A
# product name that is such a name is taken as it is; otherwise every run of
# other characters becomes one dot ("Acme Studio" gives "Acme.Studio",
# "Zürich Tool" gives "Z.rich.Tool"), and a name with no letter or digit at
# all gives "Application".
function(tobrilunex_assembly_name out name)
  tobrilunex_dotted_identifier(identity "${name}" ALLOWED "A-Za-z0-9_-" FALLBACK "Application")
  set(${out} "${identity}" PARENT_SCOPE)
endfunction()

macro(_tobrilunex_setting name type default doc)
  set(${name} "${default}" CACHE ${type} "${doc}")
endmacro()

# The settings and their defaults (the README's settings table lists them).
macro(tobrilunex_declare_product_settings)
  _tobrilunex_setting(appName STRING "Tobrilunex"
    "Product name: executable name, dialog title, product name in the version information and the ZIP")
  _tobrilunex_setting(jarName STRING "builder.jar" "File name of the application archive in the app folder")
  _tobrilunex_setting(makerName STRING "Corvane Workshop"
    "The maker's name: CompanyName in the version information, vendor of the ZIP")
  _tobrilunex_setting(legalNotice STRING "Copyright © 2026 Corvane Workshop. All rights reserved."
    "The legal notice: LegalCopyright in the version information")
  _tobrilunex_setting(fileDescription STRING ""
    "FileDescription in the version information (empty: appName)")
  _tobrilunex_setting(productVersion STRING "1.1.1"
    "Product version, three numbers of at most 65535; the file version adds fileVersionTweak")
  _tobrilunex_setting(fileVersionTweak STRING "0" "Fourth number of the file version (0 to 65535)")
  _tobrilunex_setting(iconSource FILEPATH ""
    "The icon: a folder of icon-256.png ... icon-16.png, an SVG file, or a square PNG of at least 256 pixels (empty: the launcher's own)")
endmacro()

# Checks the settings and derives what the build writes from them, as
# brand* variables in the caller's scope. Reads appName, jarName, makerName,
# legalNotice, fileDescription, productVersion and fileVersionTweak.
macro(tobrilunex_product_settings)
  tobrilunex_check_file_name(appName "${appName}")
  tobrilunex_check_file_name(jarName "${jarName}")
  if("${makerName}" STREQUAL "")
    tobrilunex_fail(makerName "is empty; the version information and the ZIP name the maker")
  endif()
  foreach(_tobrilunexSetting IN ITEMS makerName legalNotice fileDescription)
    tobrilunex_check_no_control_characters(${_tobrilunexSetting} "${${_tobrilunexSetting}}")
  endforeach()

  tobrilunex_check_version(productVersion "${productVersion}" product)
  tobrilunex_check_version(fileVersionTweak "${fileVersionTweak}" fileVersionTweak)
  tobrilunex_check_name_length(jarName "${jarName}" "")

  set(brandProductVersion "${productVersion}")
  set(brandFileVersion "${productVersion}.${fileVersionTweak}")
  string(REPLACE "." "," brandVersionCommas "${brandFileVersion}")
  set(brandExeName "${appName}.exe")
  set(brandFileDescription "${fileDescription}")
  if("${brandFileDescription}" STREQUAL "")
    set(brandFileDescription "${appName}")
  endif()
  tobrilunex_assembly_name(brandAssemblyName "${appName}")
  # The ZIP: one folder at the top, so that extracting it anywhere gives a
  # whole product folder, and two versions extract side by side.
  set(brandPackageFolder "${appName}-${productVersion}")
endmacro()

# The packages' file names, once the architecture is known (the runtime's,
# packageArchitecture: cmake/runtime.cmake): brandPackageFileName, the ZIP's
# without ".zip" (brackets become parentheses).
macro(tobrilunex_package_names)
  # The longest name made of appName is the ZIP's file name.
  tobrilunex_check_name_length(appName "${appName}" "-${productVersion}-windows-${packageArchitecture}.zip")
  tobrilunex_package_file_name(brandPackageFileName "${appName}" "${productVersion}" "${packageArchitecture}")
endmacro()

# Writes what was built, for the tests and the demonstration: a JSON object
# with the settings and the names derived from them.
function(tobrilunex_write_product_file file)
  set(text "{\n")
  set(separator "")
  foreach(pair IN ITEMS
      appName:appName jarName:jarName exeName:brandExeName makerName:makerName
      legalNotice:legalNotice fileDescription:brandFileDescription
      productVersion:brandProductVersion fileVersionTweak:fileVersionTweak
      fileVersion:brandFileVersion iconSource:iconSource
      assemblyName:brandAssemblyName iconFolder:brandIconFolder
      packageFolder:brandPackageFolder packageFileName:brandPackageFileName
      packageArchitecture:packageArchitecture exe:brandExePath)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 variable)
    tobrilunex_json_string(value "${${variable}}")
    string(APPEND text "${separator}  \"${key}\": ${value}")
    set(separator ",\n")
  endforeach()
  string(APPEND text "\n}\n")
  file(WRITE "${file}" "${text}")
endfunction()
