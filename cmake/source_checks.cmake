# Checks of the sources themselves, run once, with the unit tests: every include runs downward
# through the layers, and every C and C++ file is formatted as .clang-format says.
add_test(NAME sources.layers COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_layers.py)
# The check itself finds an upward include, one between the rooms of diagnostics, and one from
# outside the layers.
add_test(NAME sources.layers_found
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_layers.py
    --root ${CMAKE_SOURCE_DIR}/tests/fixtures/layers)
set_tests_properties(sources.layers_found PROPERTIES PASS_REGULAR_EXPRESSION
  "textio/outside.cpp:3: includes tests/support/fake_platform.h: outside the layers\ncore/upward.cpp:2: includes diagnostics/lineinfo.h: diagnostics is above core\ndiagnostics/dwarf/upward.cpp:2: includes diagnostics/lineinfo.h: diagnostics/lineinfo is above diagnostics/dwarf\n3 includes run upward")

find_program(CLANG_FORMAT NAMES clang-format-14 clang-format REQUIRED)
add_test(NAME sources.format
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/format.py --check
    --clang-format ${CLANG_FORMAT})

# How the end-to-end runners start a program: a run past its time limit is ended with its
# whole process group, and every run has a limit on its processor time.
add_test(NAME runners.started COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/started_test.py)
set_tests_properties(runners.started PROPERTIES TIMEOUT 60 FAIL_REGULAR_EXPRESSION "FAILED")
