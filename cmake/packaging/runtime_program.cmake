# The runtime's javaw.exe as it is packed, shared by the ZIP
# (scripts/zip_build.cmake) and the installer (scripts/installer_build.cmake),
# so that both hold the same file. Needs nothing from a configured build: the
# caller sets the variables below (the build's packaging/zip.settings.cmake
# has them all).
#
#   runtime          the Java runtime folder (read, never written)
#   brandRuntime     ON: the product's identity is written into javaw.exe
#   peBrandProgram   the tool that writes it (tools/pe_brand)
#   appName, makerName, legalNotice, fileDescription, productVersion
#   signCommand      optional: signs a file in place, "<file>" standing for it
#
# The launcher starts javaw.exe and exits at once, so the process a user
# sees for as long as the application runs (in Task Manager, the firewall
# prompt, "end task" and crash dialogs) is javaw.exe, and Windows names it
# by that file's own version information and icon. Branding writes the
# product's name, description, maker, version, legal notice and icon into
# the packed copy; the runtime's own facts (its file version, internal and
# original file name) stay, and so does everything that is not a resource.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/product_parts.cmake)

# Runs `signCommand` on `file`.
function(tobrilunex_sign_file file)
  set(command "")
  foreach(part IN LISTS signCommand)
    string(REPLACE "<file>" "${file}" part "${part}")
    list(APPEND command "${part}")
  endforeach()
  execute_process(COMMAND ${command} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "signing ${file} failed")
  endif()
endfunction()

# Writes the javaw.exe to pack to `output`: the runtime's own, branded (and
# signed) unless branding is off. A runtime program that carries a signature
# is refused when there is no key to sign the branded one again: nothing
# ships with its maker's signature silently removed.
function(tobrilunex_prepare_runtime_program output)
  set(input "${runtime}/bin/javaw.exe")
  file(REMOVE "${output}")
  get_filename_component(folder "${output}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  if(NOT brandRuntime)
    file(COPY_FILE "${input}" "${output}")
    return()
  endif()
  set(cannotBrand "The runtime's javaw.exe cannot be branded with the product's name and icon")
  string(CONCAT waysOut "Pack a runtime made with jlink for Windows, or turn the branding off "
                       "(TOBRILUNEX_PACKAGE_BRAND_RUNTIME=OFF) to ship javaw.exe unchanged.")
  tobrilunex_inspect_program(javaw "${input}")
  if(NOT javawProblem STREQUAL "")
    message(FATAL_ERROR "${cannotBrand}: ${input}: ${javawProblem}. ${waysOut}")
  endif()
  if(NOT javawBrandable STREQUAL "yes")
    message(FATAL_ERROR "${cannotBrand}: ${input}: ${javawReason}. ${waysOut}")
  endif()
  if(javawSigned STREQUAL "yes" AND "${signCommand}" STREQUAL "")
    message(FATAL_ERROR "${input} is signed by its maker. Branding it with the product's name and icon "
                        "voids that signature, and this build has no key to sign it again. Either give the "
                        "product's signing settings (TOBRILUNEX_SIGN_CERT and TOBRILUNEX_SIGN_KEY, or "
                        "TOBRILUNEX_SIGN_PKCS12, or TOBRILUNEX_SIGN_COMMAND), so that the branded javaw.exe is signed with the product's key, "
                        "or turn the branding off (TOBRILUNEX_PACKAGE_BRAND_RUNTIME=OFF) to ship javaw.exe "
                        "unchanged, with its maker's signature.")
  endif()
  # The product's icon is the launcher's: its icon group and images are taken
  # from the built executable.
  execute_process(COMMAND "${peBrandProgram}" brand --input "${input}" --output "${output}"
                          --icons-from "${launcher}" --company "${makerName}" --description "${fileDescription}"
                          --product-name "${appName}" --product-version "${productVersion}"
                          --copyright "${legalNotice}"
                  RESULT_VARIABLE result ERROR_VARIABLE problem ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT EXISTS "${output}")
    file(REMOVE "${output}")
    message(FATAL_ERROR "${cannotBrand}: ${problem}. ${waysOut}")
  endif()
  if(NOT "${signCommand}" STREQUAL "")
    tobrilunex_sign_file("${output}")
  endif()
endfunction()
