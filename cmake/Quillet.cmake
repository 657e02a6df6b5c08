# The four kinds of target. SOURCES are glob patterns relative to the calling folder, and DEPS are libraries.

function(_quillet_sources out)
  file(GLOB sources CONFIGURE_DEPENDS ${ARGN})
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# quillet_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(quillet_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  _quillet_sources(sources ${ARG_SOURCES})
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(QUILLET_SANITIZER MATCHES address)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# quillet_test(name [CONCURRENT] SOURCES ... DEPS ...): a GoogleTest program.
# Only the CONCURRENT ones are built and run under the thread sanitizer.
function(quillet_test name)
  cmake_parse_arguments(ARG "CONCURRENT" "" "SOURCES;DEPS" ${ARGN})
  _quillet_sources(sources ${ARG_SOURCES})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(QUILLET_SANITIZER STREQUAL thread AND NOT ARG_CONCURRENT)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# quillet_bench(name DEPS ...): the program bench/<name> from <name>.cpp, in the optimised build only.
function(quillet_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT QUILLET_SANITIZER)
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE bench_ratio ${ARG_DEPS})
  endif()
endfunction()

# quillet_fuzz(name DEPS ...): the libFuzzer program fuzz/<name> from <name>.cpp, in the asan build only.
# As a test it runs each input of corpus/ once, as it stands and in the order of their names, so that an input
# that once failed fails until it is mended, and says which input that is. It looks for leaks only at its end.
function(quillet_fuzz name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(QUILLET_SANITIZER MATCHES address)
    add_executable(${name} ${name}.cpp)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    _quillet_sources(inputs corpus/*)
    add_test(NAME ${name} COMMAND ${name} -seed=1 -timeout=60 -detect_leaks=0 ${inputs})
  endif()
endfunction()
