# Benchmarks and fuzz targets, built on request only.
#
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKELVARA_FUZZ=ON
#   cmake --build build-fuzz --target fuzz_sse_translation
#
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_BENCH=ON
#   cmake --build build-bench --target bench_gateway_translation

option(KELVARA_BENCH "Build the benchmarks under bench/" OFF)

if(KELVARA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KELVARA_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Each fuzz/<name>_fuzz.cpp names the core sources it exercises in
  # comment lines "// source: dir/file.cpp" (paths under src/); they are
  # compiled into the target with the fuzzer's instrumentation.
  file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(fuzz_source ${FUZZ_SOURCES})
    get_filename_component(stem ${fuzz_source} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    # Re-configure when a target's source lines change.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fuzz_source})
    file(STRINGS ${fuzz_source} core_sources REGEX "^// source: ")
    list(TRANSFORM core_sources REPLACE "^// source: " "")
    list(TRANSFORM core_sources PREPEND ${CMAKE_SOURCE_DIR}/src/)
    add_executable(fuzz_${stem} ${fuzz_source} ${core_sources})
    target_include_directories(fuzz_${stem} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_compile_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer,address,undefined -g -O1)
    # "// compile-option: ..." lines add options of the target's own.
    file(STRINGS ${fuzz_source} own_options REGEX "^// compile-option: ")
    list(TRANSFORM own_options REPLACE "^// compile-option: " "")
    target_compile_options(fuzz_${stem} PRIVATE ${own_options})
    target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${stem} PRIVATE nlohmann_json::nlohmann_json PkgConfig::FYAML Boost::headers ICU::uc ICU::i18n)
    # "// link: ..." lines name further libraries (CMake targets) it needs.
    file(STRINGS ${fuzz_source} own_libraries REGEX "^// link: ")
    list(TRANSFORM own_libraries REPLACE "^// link: " "")
    target_link_libraries(fuzz_${stem} PRIVATE ${own_libraries})
  endforeach()
endif()

if(KELVARA_BENCH)
  file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(bench_source ${BENCH_SOURCES})
    get_filename_component(stem ${bench_source} NAME_WE)
    add_executable(bench_${stem} ${bench_source})
    target_link_libraries(bench_${stem} PRIVATE kelvara_test_support)
  endforeach()
endif()
