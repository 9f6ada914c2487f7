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
# Time per input: every input of these targets runs in well under a
# millisecond, so the limit of a minute is only ever reached by a real hang
# or by a machine that stalled the process. Which of the two it was is told
# by running the input again, alone: an input that then finishes within the
# limit is reported and not counted as a failure; one that hangs again is.
#   cmake -DFUZZER=<exe> -DSEEDS=<dir> -DWORK=<dir> -DSECONDS=<n> -P run_fuzzer.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)

set(memoryMegabytes 512)
set(stackKilobytes 512)
set(inputSeconds 60)
set(limits -timeout=${inputSeconds} -rss_limit_mb=${memoryMegabytes} -malloc_limit_mb=${memoryMegabytes})
execute_process(
  COMMAND sh -c "ulimit -s ${stackKilobytes} && exec \"$@\"" run_fuzzer
          ${FUZZER} -max_total_time=${SECONDS} ${limits} -max_len=4096
          -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE status)
if(status EQUAL 0)
  return()
endif()
file(GLOB failures ${WORK}/artifacts/*)
file(GLOB timeouts ${WORK}/artifacts/timeout-*)
if(NOT failures OR NOT failures STREQUAL timeouts)
  message(FATAL_ERROR "${FUZZER} found a failing input (exit status ${status}); see ${WORK}/artifacts")
endif()
# Only time-outs: each input again, alone, under the same limits.
foreach(input IN LISTS timeouts)
  execute_process(
    COMMAND sh -c "ulimit -s ${stackKilobytes} && exec \"$@\"" run_fuzzer ${FUZZER} ${limits} ${input}
    WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE replayStatus)
  if(NOT replayStatus EQUAL 0)
    message(FATAL_ERROR "${FUZZER}: ${input} takes longer than ${inputSeconds} s also when run alone "
                        "(exit status ${replayStatus}): a hang")
  endif()
  message(WARNING "${FUZZER}: ${input} passed the ${inputSeconds} s limit once but runs in time alone: "
                  "the machine stalled the run, not counted as a failure")
endforeach()
