# How a text is written into each kind of file the build generates, so that
# quotes, backslashes and markup characters come out as given. Shared by the
# configuration (cmake/branding.cmake) and the installer's build script
# (cmake/msi_build.cmake); needs nothing from a configured build.

# A C++ string literal: a backslash and a quote are escaped.
function(brandingCppString out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A resource-script string: a quote is written twice; a backslash starts an
# escape.
function(brandingRcString out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# XML text or attribute value (in double quotes).
function(brandingXmlText out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  string(REPLACE "'" "&apos;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A JSON string with its quotes (the texts hold no control characters).
function(brandingJsonString out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
