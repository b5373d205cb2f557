# tarnhold_library(NAME SOURCES a.cpp ... DEPS other ...)
# One static library per package, named tarnhold_<NAME>; headers are included
# from the src root as "utils/log/log.h" and so on.
function(tarnhold_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tarnhold_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tarnhold_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tarnhold_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tarnhold_test(NAME SOURCES a_test.cpp ... DEPS tarnhold_x ... [LABELS l ...])
# One GoogleTest binary per package; every TEST becomes a CTest case. Tests
# labelled "tsan" run a second time in the ThreadSanitizer build. Their entry
# point is tests/support/test_main.cpp, which keeps the registrations quiet.
function(tarnhold_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_include_directories(${name}_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock tarnhold_test_main)
  target_compile_definitions(${name}_test PRIVATE
    TARNHOLD_BINARY="$<TARGET_FILE_DIR:tarnhold>/tarnhold"
    TARNHOLD_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if("tsan" IN_LIST labels)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
      add_dependencies(tsan_tests tarnhold)
    endif()
    add_dependencies(tsan_tests ${name}_test)
  endif()
  # One label per test ("e2e_tsan"): a list would not survive the way test
  # discovery passes properties on; `ctest -L tsan` matches it as a pattern.
  list(JOIN labels "_" label)
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120 LABELS ${label})
endfunction()

# tarnhold_bench(NAME SOURCES a_bench.cpp ... DEPS tarnhold_x ...)
# A Google Benchmark binary, build/bench/NAME_bench, run by `make bench`.
function(tarnhold_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_bench ${ARG_SOURCES})
  target_include_directories(${name}_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tarnhold_link_entities(TARGET)
# The entity packages register their types with the record jar registry from
# static initialisers that nothing else references; a static library would
# drop them. Their object files are linked into TARGET directly so that every
# registration runs before the entry point.
function(tarnhold_link_entities target)
  foreach(lib tarnhold_thing tarnhold_location tarnhold_mobile tarnhold_item tarnhold_player)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
    target_link_libraries(${target} PRIVATE ${lib})
  endforeach()
endfunction()

# tarnhold_fuzz(NAME SOURCES a_fuzz.cpp ... DEPS tarnhold_x ...)
# A libFuzzer target, <build dir>/fuzz/NAME_fuzz, with its seed corpus in
# fuzz/corpus/NAME/. Only in a TARNHOLD_FUZZ build.
function(tarnhold_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_fuzz ${ARG_SOURCES})
  target_include_directories(${name}_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS})
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${name}_fuzz)
endfunction()
