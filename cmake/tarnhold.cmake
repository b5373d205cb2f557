# tarnhold_library(NAME [SOURCES a.cpp ...] [DEPS other ...])
# One library per package, named tarnhold_<NAME>: static, or header only
# (an interface library) when it has no SOURCES. Headers are included from
# the src root as "utils/log/log.h" and so on.
#
# The layers are kept by the build: a library sees only its own folder's
# headers and those of the libraries it depends on (DEPS, and theirs in
# turn), never the whole of src/. Each library's headers are linked one by
# one into a folder of its own in the build tree,
#   <build>/include/tarnhold_log/utils/log/log.h -> <src>/utils/log/log.h
# which is the one include folder it hands to itself and to those that link
# it. A file by file link, rather than one of the whole folder, keeps a
# folder's subfolders (entities/thing/item below entities/thing) apart.
# A header added to a folder is linked at the next build, which configures
# again for it.
function(tarnhold_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target tarnhold_${name})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage}/${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(base ${header} NAME)
    file(CREATE_LINK ${header} ${stage}/${folder}/${base} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${stage})
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
  # For tarnhold_check_layers.
  list(FILTER ARG_DEPS INCLUDE REGEX "^tarnhold_")
  set_property(TARGET ${target} PROPERTY TARNHOLD_DEPS ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TARNHOLD_LIBRARIES ${target})
endfunction()

# tarnhold_check_layers()
# Stops the configuration when the libraries depend on each other in a
# circle (a static library may, and the build would not notice): the
# layers are a strict order. Called once every library is made.
function(tarnhold_check_layers)
  get_property(libraries GLOBAL PROPERTY TARNHOLD_LIBRARIES)
  foreach(library IN LISTS libraries)
    _tarnhold_visit(${library} "")
  endforeach()
endfunction()

# Walks the libraries below `library`, `path` being those on the way down
# to it; each is walked once.
function(_tarnhold_visit library path)
  if(library IN_LIST path)
    list(APPEND path ${library})
    list(JOIN path " -> " circle)
    message(FATAL_ERROR "Libraries that depend on each other: ${circle}")
  endif()
  get_property(walked GLOBAL PROPERTY _TARNHOLD_WALKED_${library})
  if(walked)
    return()
  endif()
  list(APPEND path ${library})
  get_property(libraries GLOBAL PROPERTY TARNHOLD_LIBRARIES)
  get_target_property(deps ${library} TARNHOLD_DEPS)
  foreach(dep IN LISTS deps)
    if(dep IN_LIST libraries)
      _tarnhold_visit(${dep} "${path}")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY _TARNHOLD_WALKED_${library} TRUE)
endfunction()

# tarnhold_test(NAME SOURCES a_test.cpp ... DEPS tarnhold_x ... [LABELS l ...])
# One GoogleTest binary per package; every TEST becomes a CTest case. Tests
# labelled "tsan" run a second time in the ThreadSanitizer build. Their entry
# point is tests/support/test_main.cpp, which keeps the registrations quiet.
# A test sees tests/ and the headers of the libraries in its DEPS, as a
# library does.
function(tarnhold_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_include_directories(${name}_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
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
# A Google Benchmark binary, build/bench/NAME_bench, run by `make bench`; it
# sees the headers of the libraries in its DEPS.
function(tarnhold_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_bench ${ARG_SOURCES})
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
# fuzz/corpus/NAME/. Only in a TARNHOLD_FUZZ build. It sees tests/ and the
# headers of the libraries in its DEPS.
function(tarnhold_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_fuzz ${ARG_SOURCES})
  target_include_directories(${name}_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS})
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${name}_fuzz)
endfunction()
