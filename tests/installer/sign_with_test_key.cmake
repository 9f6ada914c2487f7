# Signs one file in place with a throwaway key, as a stand-in for the
# build's signing step, at a fixed signing time:
#   cmake -Dfile=PATH -Dcert=PEM -Dkey=PEM -P sign_with_test_key.cmake
execute_process(COMMAND osslsigncode sign -certs "${cert}" -key "${key}" -h sha256 -time 1700000000
                        -in "${file}" -out "${file}.signed"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "osslsigncode could not sign ${file}")
endif()
file(RENAME "${file}.signed" "${file}")
