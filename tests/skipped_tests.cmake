# Every test of the build reports a test that did not run as "Skipped", never
# as passed: the Python tests find tests/python/sitecustomize.py on their
# PYTHONPATH, which ends a unittest run that skipped anything with status 77,
# and every test takes 77 as CTest's skip status. Included once, at the end
# of the top-level CMakeLists.txt. A test's properties can be set only in its
# own folder (CMake 3.25), so CTest itself gives them: the top folder's test
# file, read before any other, makes CTest's add_test give every test it
# declares, in every folder, these two properties as well.
set(_tobrilunexSkipsFile "${PROJECT_BINARY_DIR}/skipped_tests.cmake")
file(WRITE "${_tobrilunexSkipsFile}" "function(add_test name)
  _add_test(\${ARGV})
  set_tests_properties(\"\${name}\" PROPERTIES SKIP_RETURN_CODE 77
    ENVIRONMENT_MODIFICATION [==[PYTHONPATH=path_list_append:${PROJECT_SOURCE_DIR}/tests/python]==])
endfunction()
")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${_tobrilunexSkipsFile}")
