# The executable's size budget (56 KiB, icons included),
# checked on every Windows build: a size assertion, no timing. Included from
# the Windows branch of the top-level CMakeLists.txt once the target
# `launcher` exists.
add_test(NAME size.budget
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/size_report.py --check $<TARGET_FILE:launcher>
)
set_tests_properties(size.budget PROPERTIES LABELS size)
