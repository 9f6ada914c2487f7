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
#   signInputs       the files the signature depends on besides the program
#                    (the signing settings and scripts, the key material)
#   signedPrograms   optional: a folder of the build's where a signed javaw.exe
#                    is kept for the next package of the same bytes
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

# Signs the branded program `file` in place, or gives it the signature an
# earlier package of this build got for the same bytes. The ZIP and the
# installer are packed by two scripts, each branding javaw.exe afresh; a
# signature with a timestamp differs at every signing (the authority's token
# has its own time and serial number), so signing twice would give the two
# packages two different javaw.exe files. The kept copy is found by a digest
# of everything the signed bytes depend on: the branded program, the signing
# command and the contents of the files it reads. The folder's lock makes
# two packages at once sign in turn, so the second finds the first's.
function(_tobrilunex_sign_runtime_program file)
  if("${signedPrograms}" STREQUAL "")
    tobrilunex_sign_file("${file}")
    return()
  endif()
  file(SHA256 "${file}" key)
  string(APPEND key "\n${signCommand}")
  foreach(input IN LISTS signInputs)
    if(EXISTS "${input}" AND NOT IS_DIRECTORY "${input}")
      file(SHA256 "${input}" digest)
    else()
      set(digest "none")
    endif()
    string(APPEND key "\n${input}=${digest}")
  endforeach()
  string(SHA256 key "${key}")
  set(kept "${signedPrograms}/${key}.exe")
  file(MAKE_DIRECTORY "${signedPrograms}")
  file(LOCK "${signedPrograms}" DIRECTORY GUARD FUNCTION)
  if(EXISTS "${kept}")
    file(COPY_FILE "${kept}" "${file}")
    return()
  endif()
  tobrilunex_sign_file("${file}")
  # Each kept copy is small and named by its digest, so a stale one is
  # never taken: the folder may be emptied at any time.
  file(COPY_FILE "${file}" "${kept}.partial")
  file(RENAME "${kept}.partial" "${kept}")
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
    _tobrilunex_sign_runtime_program("${output}")
  endif()
endfunction()
