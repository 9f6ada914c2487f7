# The pe_brand command line on small images (the fuzzer's seeds): what it
# prints, its exit status, that the output appears whole or not at all, that
# texts with quotes, `&`, `;`, `©` and `ü` reach it exactly, and that each
# wrong argument is named with exit status 2.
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
set(brandable "^machine=x86-64\nformat=pe32\\+\nsubsystem=windows-gui\nsigned=no\nbrandable=yes\n$")
expect("check unsigned" 0 "${brandable}" "^$" check "${image}")
expect("check signed" 0 "^machine=x86-64\nformat=pe32\\+\nsubsystem=windows-gui\nsigned=yes\nbrandable=yes\n$" "^$" check
       "${SEEDS}/signed")
string(CONCAT notBrandable "^machine=x86-64\nformat=pe32\\+\nsubsystem=windows-gui\nsigned=no\nbrandable=no\n"
                           "reason=the image has no version information \\(RT_VERSION\\) to brand\n$")
expect("check without version information" 0 "${notBrandable}" "^$" check "${SEEDS}/no-version-information")
expect("check a text file" 1 "^$" "^${CMAKE_CURRENT_LIST_FILE}: no DOS header" check "${CMAKE_CURRENT_LIST_FILE}")
expect("check a missing file" 1 "^$" "/missing: cannot be opened" check "${WORK}/missing")
expect("version" 0 "^fileVersion=17\\.0\\.9\\.1\nlanguage=0\n$" "^$" version "${image}")
expect("version of a text file" 1 "^$" "^${CMAKE_CURRENT_LIST_FILE}: no DOS header" version
       "${CMAKE_CURRENT_LIST_FILE}")
expect("no command" 2 "^$" "usage: pe_brand" )
expect("check without a file" 2 "^$" "check takes one file" check)
expect("version of two files" 2 "^$" "version takes one file" version "${image}" "${image}")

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
expect("check the result" 0 "${brandable}" "^$" check "${output}")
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
# Wrong arguments: exit status 2, the argument named, nothing written.
string(ASCII 255 notUtf8)
string(REPEAT "x" 40000 tooLong)
set(options --input "${image}" --output "${output}" --icons-from "${image}")
foreach(row IN ITEMS "--company;Acme ${notUtf8};--company: the text is not valid UTF-8"
                     "--description;${tooLong};--description: the text is 40000 UTF-16 units long"
                     "--product-name;${notUtf8};--product-name: the text is not valid UTF-8"
                     "--copyright;${tooLong};--copyright: the text is 40000 UTF-16 units long")
  list(GET row 0 name)
  list(GET row 1 value)
  list(GET row 2 reason)
  set(arguments --company a --description b --product-name c --product-version 4.2.7 --copyright d)
  list(FIND arguments "${name}" at)
  math(EXPR at "${at} + 1")
  list(REMOVE_AT arguments ${at})
  list(INSERT arguments ${at} "${value}")
  expect("${name} wrong" 2 "^$" "^pe_brand: ${reason}" brand ${options} ${arguments})
endforeach()
expect("unknown option" 2 "^$" "unknown option \"--colour\"" brand ${options} ${identity} --colour red)
expect("option twice" 2 "^$" "--company is given twice" brand ${options} ${identity} --company e)

# An existing folder named as the output is refused and left as it is,
# empty or not.
file(MAKE_DIRECTORY "${folder}/empty" "${folder}/full")
file(WRITE "${folder}/full/kept" "")
foreach(target IN ITEMS empty full)
  expect("output is a folder (${target})" 1 "^$" "${target}: is a folder" brand --input "${image}" --output
         "${folder}/${target}" --icons-from "${image}" ${identity})
  if(NOT IS_DIRECTORY "${folder}/${target}")
    message(FATAL_ERROR "the folder ${folder}/${target} given as the output was removed")
  endif()
endforeach()
if(NOT EXISTS "${folder}/full/kept")
  message(FATAL_ERROR "the folder given as the output lost its content")
endif()
file(REMOVE_RECURSE "${folder}/empty" "${folder}/full")

# Memory: the image is read once, into one buffer of its size, and the
# branded copy is the only other one. A 128 MiB image (the seed with its
# last section grown, sparse) brands within twice its size and a little;
# with room for the input alone, or not even for that, the refusal names
# the file. (Address-space limits mean nothing under AddressSanitizer,
# which reserves terabytes: there these runs are left out.)
file(STRINGS "${PROGRAM}" sanitized REGEX "AddressSanitizer" LIMIT_COUNT 1)
if(NOT sanitized)
  set(big "${WORK}/big image.exe")
  file(COPY_FILE "${image}" "${big}")
  # The seed's last section, .reloc: RVA 0x3000, raw size 0x200 and raw
  # data at 0xa00, in its header at 0x198.
  file(READ "${big}" layout OFFSET 420 LIMIT 12 HEX)  # 0x1a4
  if(NOT layout STREQUAL "0030000000020000000a0000")
    message(FATAL_ERROR "the seed ${image} no longer has .reloc at RVA 0x3000, file offset 0xa00: ${layout}")
  endif()
  # VirtualSize (0x1a0) and raw size (0x1a8) 0x08000000, SizeOfImage (0x90)
  # 0x08003000, the file 0xa00 + 0x08000000 bytes.
  execute_process(
    COMMAND sh -c [[
      printf '\000\000\000\010' | dd of="$1" bs=1 seek=416 conv=notrunc status=none &&
      printf '\000\000\000\010' | dd of="$1" bs=1 seek=424 conv=notrunc status=none &&
      printf '\000\060\000\010' | dd of="$1" bs=1 seek=144 conv=notrunc status=none &&
      truncate -s 134220288 "$1"]] sh "${big}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the large image ${big} could not be made")
  endif()
  function(expect_within what megabytes status stderr)
    math(EXPR bytes "${megabytes} * 1048576")
    execute_process(COMMAND prlimit --as=${bytes} "${PROGRAM}" ${ARGN}
                    RESULT_VARIABLE gotStatus OUTPUT_VARIABLE gotOut ERROR_VARIABLE gotErr)
    if(NOT gotStatus STREQUAL status OR NOT gotErr MATCHES "${stderr}")
      message(FATAL_ERROR "${what} within ${megabytes} MiB of address space: exit status ${gotStatus} (expected "
                          "${status}), stderr \"${gotErr}\" (expected to match \"${stderr}\")")
    endif()
  endfunction()
  set(arguments brand --input "${big}" --output "${output}" --icons-from "${image}" ${identity})
  expect_within("brand a 128 MiB image" 320 0 "^$" ${arguments})
  expect_within("check a 128 MiB image" 192 0 "^$" check "${big}")
  expect_within("brand a 128 MiB image" 200 1 "^${big}: out of memory\n$" ${arguments})
  expect_within("brand a 128 MiB image" 100 1 "^${big}: cannot be read: out of memory for its 134220288 bytes\n$"
                ${arguments})
  file(REMOVE "${big}" "${output}")
endif()

file(GLOB left "${folder}/*")
if(NOT left STREQUAL "${folder}/input")
  message(FATAL_ERROR "files left behind: ${left}")
endif()
