# The page, the window shell and the application.
#
#   page build (npm)  ->  ui/dist
#   kelvara-pack-page ->  generated/context/packaged_page.cpp (brotli assets,
#                         script hash, identity, window, policy, icons)
#   kelvara_app       =   src/shell + src/context + src/app/application.cpp + that file
#   kelvara-desktop   =   src/main.cpp

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(APP_DEFINITION ${UI_DIR}/app-context.json)

# The page build reruns when any page source, the lockfile or its config changes.
file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS
  ${UI_DIR}/src/* ${UI_DIR}/public/*)
list(FILTER UI_SOURCES EXCLUDE REGEX "\\.test\\.(ts|tsx)$")
set(UI_BUILD_STAMP ${CMAKE_BINARY_DIR}/generated/ui-build.stamp)
add_custom_command(
  OUTPUT ${UI_BUILD_STAMP}
  COMMAND ${CMAKE_SOURCE_DIR}/tools/build_page.sh
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_BUILD_STAMP}
  DEPENDS ${UI_SOURCES} ${UI_DIR}/index.html ${UI_DIR}/package.json ${UI_DIR}/package-lock.json
          ${UI_DIR}/vite.config.ts ${UI_DIR}/tsconfig.json ${CMAKE_SOURCE_DIR}/tools/build_page.sh
  WORKING_DIRECTORY ${UI_DIR}
  COMMENT "Building the page (ui/dist)"
  USES_TERMINAL
  VERBATIM)

# The packer: a build-time tool, never shipped.
add_executable(kelvara-pack-page tools/pack_page.cpp)
target_link_libraries(kelvara-pack-page PRIVATE
  nlohmann_json::nlohmann_json OpenSSL::Crypto PkgConfig::BROTLI PkgConfig::GDK_PIXBUF)

file(GLOB APP_ICONS CONFIGURE_DEPENDS ${UI_DIR}/icons/*)
set(PACKAGED_PAGE_CPP ${CMAKE_BINARY_DIR}/generated/context/packaged_page.cpp)
add_custom_command(
  OUTPUT ${PACKAGED_PAGE_CPP}
  COMMAND kelvara-pack-page ${APP_DEFINITION} ${PACKAGED_PAGE_CPP}
  DEPENDS kelvara-pack-page ${UI_BUILD_STAMP} ${APP_DEFINITION} ${APP_ICONS}
  COMMENT "Packing the page into the executable"
  VERBATIM)

file(GLOB_RECURSE APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER APP_SOURCES INCLUDE REGEX "${KELVARA_WINDOW_SOURCES_REGEX}")
add_library(kelvara_app STATIC ${APP_SOURCES} ${PACKAGED_PAGE_CPP})
target_link_libraries(kelvara_app PUBLIC kelvara_core PkgConfig::WEBKIT)

add_executable(kelvara-desktop src/main.cpp)
target_link_libraries(kelvara-desktop PRIVATE kelvara_app)

# Tests of the context and the shell.
file(GLOB_RECURSE CONTEXT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/context/*.cpp)
add_executable(test_context ${CONTEXT_TEST_SOURCES})
target_link_libraries(test_context PRIVATE kelvara_app kelvara_test_support GTest::gtest_main)
target_compile_definitions(test_context PRIVATE KELVARA_UI_DIR="${UI_DIR}"
  KELVARA_PACK_PAGE_PATH="$<TARGET_FILE:kelvara-pack-page>")
add_test(NAME context COMMAND test_context)
set_tests_properties(context PROPERTIES TIMEOUT 120)

# Engine-agnostic shell logic: no display needed.
file(GLOB SHELL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/shell/*_test.cpp)
list(FILTER SHELL_TEST_SOURCES EXCLUDE REGEX "(window|restart)_test\\.cpp$")
add_executable(test_shell ${SHELL_TEST_SOURCES})
target_link_libraries(test_shell PRIVATE kelvara_app kelvara_test_support GTest::gtest_main)
add_test(NAME shell COMMAND test_shell)
set_tests_properties(shell PROPERTIES TIMEOUT 120)

# The real window under Xvfb: kelvara-shell-probe drives it from inside, the
# window test runs the probe and the application and looks at them from outside.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(kelvara-shell-probe tests/shell/probe/shell_probe_main.cpp
  tests/shell/probe/journey_scenario.cpp tests/shell/probe/restart_scenarios.cpp
  tests/shell/x_window_close.cpp)
target_link_libraries(kelvara-shell-probe PRIVATE kelvara_app PkgConfig::X11)
add_executable(test_shell_window tests/shell/window_test.cpp tests/shell/restart_test.cpp
  tests/shell/x_window_close.cpp tests/shell/second_start_window_test.cpp tests/shell/x_focus.cpp)
target_link_libraries(test_shell_window PRIVATE
  kelvara_app kelvara_test_support GTest::gtest_main PkgConfig::X11)
target_compile_definitions(test_shell_window PRIVATE
  KELVARA_SHELL_PROBE_PATH="$<TARGET_FILE:kelvara-shell-probe>"
  KELVARA_DESKTOP_PATH="$<TARGET_FILE:kelvara-desktop>")
add_dependencies(test_shell_window kelvara-shell-probe kelvara-desktop)
find_program(XVFB_RUN xvfb-run REQUIRED)
# -noreset: between two tests the server has no client, and a server that
# resets then refuses the connections that arrive meanwhile.
add_test(NAME shell_window
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24 -noreset" $<TARGET_FILE:test_shell_window>
          --gtest_filter=-RestartTest.*)
set_tests_properties(shell_window PROPERTIES TIMEOUT 600 RESOURCE_LOCK x_display)
# Quitting and starting again: an edit made just before each way of quitting,
# and a series of quick restarts (long form: KELVARA_RESTARTS_FULL=1).
add_test(NAME shell_restart
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24 -noreset" $<TARGET_FILE:test_shell_window>
          --gtest_filter=RestartTest.*)
set_tests_properties(shell_restart PROPERTIES TIMEOUT 900 RESOURCE_LOCK x_display)

# The journey: a new user's way through the real window against the stand-in
# service, from the language gate to signing out (kelvara-shell-probe's
# journey scenario). Its gateway runs on a port of its own.
add_executable(test_journey tests/journey/journey_test.cpp)
target_link_libraries(test_journey PRIVATE kelvara_test_support GTest::gtest_main)
target_compile_definitions(test_journey PRIVATE
  KELVARA_SHELL_PROBE_PATH="$<TARGET_FILE:kelvara-shell-probe>"
  KELVARA_JOURNEY_FIXTURES="${CMAKE_SOURCE_DIR}/tests/journey/fixtures")
add_dependencies(test_journey kelvara-shell-probe)
add_test(NAME journey
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24 -noreset" $<TARGET_FILE:test_journey>)
set_tests_properties(journey PROPERTIES TIMEOUT 300 RESOURCE_LOCK x_display)
