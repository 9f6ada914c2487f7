# Every test of the build reports a test that did not run as "Skipped", never
# as passed: the Python tests find tests/python/sitecustomize.py on their
# PYTHONPATH, which ends a unittest run that skipped anything with status 77,
# and every test takes 77 as CTest's skip status. Included once, at the end
# of the top-level CMakeLists.txt, when every test is declared.
function(_tobrilunex_mark_skips directory)
  get_property(tests DIRECTORY "${directory}" PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set_property(TEST "${test}" DIRECTORY "${directory}" PROPERTY SKIP_RETURN_CODE 77)
    set_property(TEST "${test}" DIRECTORY "${directory}" APPEND PROPERTY ENVIRONMENT
                 "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/python")
  endforeach()
  get_property(children DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _tobrilunex_mark_skips("${child}")
  endforeach()
endfunction()
_tobrilunex_mark_skips("${PROJECT_SOURCE_DIR}")
