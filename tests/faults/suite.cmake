# The crash runs start configure in a child process of its own and kill it:
# that child is built from configure_child_main.cpp, which the suite itself
# leaves out. The suite reads the fixture home from the source tree.
get_target_property(faults_sources test_${SUITE_TEST} SOURCES)
list(FILTER faults_sources EXCLUDE REGEX "_main\\.cpp$")
set_property(TARGET test_${SUITE_TEST} PROPERTY SOURCES ${faults_sources})

add_executable(kelvara-configure-child ${CMAKE_CURRENT_LIST_DIR}/configure_child_main.cpp)
target_link_libraries(kelvara-configure-child PRIVATE kelvara_test_support)
add_dependencies(test_${SUITE_TEST} kelvara-configure-child)
target_compile_definitions(test_${SUITE_TEST} PRIVATE
  KELVARA_CONFIGURE_CHILD="$<TARGET_FILE:kelvara-configure-child>")

# The bad-file corpus writes 50 MB inputs and the crash runs spawn hundreds of
# children: give the suite room on a loaded machine.
set_tests_properties(${SUITE_TEST} PROPERTIES TIMEOUT 900)
