# The pe_brand command line on small images (the fuzzer's seeds): what it
# prints, its exit status, that the output appears whole or not at all, and
# that texts with quotes, `&`, `;`, `©` and `ü` reach it exactly.
#   cmake -DPROGRAM=<pe_brand> -DSEEDS=<tests/fuzz/corpus/pe_brand> -DWORK=<dir> -P pe_brand_command_line.cmake
file(REMOVE_RECURSE "${WORK}")
set(folder "${WORK}/out folder ü")
file(MAKE_DIRECTORY "${folder}")

function(expect what status stdout stderr)
  execute_process(COMMAND "${PROGRAM}" ${ARGN} RESULT_VARIABLE gotStatus OUTPUT_VARIABLE gotOut ERROR_VARIABLE gotErr)
  if(NOT gotStatus STREQUAL status OR NOT gotOut MATCHES "${stdout}" OR NOT gotErr MATCHES "${stderr}")
    message(FATAL_ERROR "${what}: exit status ${gotStatus} (expected ${status}), stdout \"${gotOut}\" "
                        "(expected to match \"${stdout}\"), stderr \"${gotErr}\" (expected to match \"${stderr}\")")
  endif()
endfunction()

set(image "${SEEDS}/neutral-version")
set(icons "${SEEDS}/two-languages")  # any image with an icon group would do; this one has none
expect("check unsigned" 0 "^unsigned\n$" "^$" check "${image}")
expect("check signed" 0 "^signed\n$" "^$" check "${SEEDS}/signed")
expect("check a text file" 1 "^$" "^${CMAKE_CURRENT_LIST_FILE}: no DOS header" check "${CMAKE_CURRENT_LIST_FILE}")
expect("check a missing file" 1 "^$" "/missing: cannot be opened" check "${WORK}/missing")
expect("no command" 2 "^$" "usage: pe_brand" )

set(identity --company a --description b --product-name c --product-version 4.2.7 --copyright d)
set(output "${folder}/javaw.exe")
# Called directly: a quoted argument keeps its `;` here, a list would not.
execute_process(COMMAND "${PROGRAM}" brand --input "${image}" --output "${output}" --icons-from "${image}"
                        --company "Acme \"Q\" & Söhne; Ltd" --description "Acme Studio" --product-name "Acme ©"
                        --product-version 4.2.7 --copyright "© 2026 Acme"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "brand: exit status ${status}, stderr \"${errors}\"")
endif()
expect("check the result" 0 "^unsigned\n$" "^$" check "${output}")
file(READ "${output}" bytes HEX)
set(company "410063006d006500200022005100220020002600200053006f0068006e0065003b0020004c0074006400")
string(REPLACE "53006f00" "5300f600" company "${company}")
string(FIND "${bytes}" "${company}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "brand: the branded file does not hold the company name in UTF-16")
endif()

# A failure leaves no output, not even the old one; an input is never written.
expect("icon source without a group" 1 "^$" "two-languages: the icon source has no icon group" brand --input
       "${image}" --output "${output}" --icons-from "${icons}" ${identity})
if(EXISTS "${output}")
  message(FATAL_ERROR "a failed brand left ${output} behind")
endif()
file(COPY_FILE "${image}" "${folder}/input")
expect("output is the input" 1 "^$" "is also an input" brand --input "${folder}/input" --output "${folder}/input"
       --icons-from "${image}" ${identity})
file(SHA256 "${folder}/input" inputHash)
file(SHA256 "${image}" seedHash)
if(NOT inputHash STREQUAL seedHash)
  message(FATAL_ERROR "the input was changed")
endif()
expect("bad version" 2 "^$" "--product-version \"4.2\" is not three numbers" brand --input "${image}" --output
       "${output}" --icons-from "${image}" --company a --description b --product-name c --product-version 4.2
       --copyright d)
expect("missing option" 2 "^$" "--copyright is missing" brand --input "${image}" --output "${output}" --icons-from
       "${image}" --company a --description b --product-name c --product-version 4.2.7)
file(GLOB left "${folder}/*")
if(NOT left STREQUAL "${folder}/input")
  message(FATAL_ERROR "files left behind: ${left}")
endif()
