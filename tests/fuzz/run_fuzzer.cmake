# Runs one fuzz target for a bounded time on a fresh copy of its committed
# seed corpus, so that the inputs it discovers never land in the source tree.
# A failing input is kept in the work folder as crash-*, leak-*, timeout-*
# or oom-*; add it to tests/unit/regression_test.cpp once understood.
# Memory and stack are capped, so that an input that makes a target use
# memory or stack out of proportion to its size fails as such: libFuzzer's
# -rss_limit_mb (the whole process) and -malloc_limit_mb (any one
# allocation), and a 512 KiB stack (ulimit -s, before the target starts;
# libFuzzer has no stack option of its own, and AddressSanitizer reports
# the overflow), a fraction of the 8 MiB default that unbounded recursion
# on a 4096-byte input outgrows.
#   cmake -DFUZZER=<exe> -DSEEDS=<dir> -DWORK=<dir> -DSECONDS=<n> -P run_fuzzer.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)

set(memoryMegabytes 512)
set(stackKilobytes 512)
execute_process(
  COMMAND sh -c "ulimit -s ${stackKilobytes} && exec \"$@\"" run_fuzzer
          ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=${memoryMegabytes}
          -malloc_limit_mb=${memoryMegabytes} -max_len=4096
          -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a failing input (exit status ${status}); see ${WORK}/artifacts")
endif()
