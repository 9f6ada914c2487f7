# The executable's size budget (56 KiB, icons included) and its imports,
# checked on every Windows build: a size assertion, no timing. Included from
# the Windows branch of the top-level CMakeLists.txt once the target
# `launcher` exists.
set(sizePython /usr/bin/python3 CACHE FILEPATH "Python 3 with pefile (Debian: python3-pefile), for the size check")
add_test(NAME size.budget
  COMMAND ${sizePython} ${CMAKE_CURRENT_LIST_DIR}/size_report.py --check $<TARGET_FILE:launcher>
)
set_tests_properties(size.budget PROPERTIES LABELS size)
