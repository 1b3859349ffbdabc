# stamp_add_fuzzer(name SOURCES src... LIBS lib... [SECONDS n]): a libFuzzer target, also registered
# with CTest as a bounded run from its committed seed corpus fuzz/corpus/<name>/. The run writes new
# inputs to a corpus directory in the build tree, so the committed seeds never change by a test run.
set(STAMP_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")
function(stamp_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS ${STAMP_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} stamp_options)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(_corpus "${CMAKE_CURRENT_BINARY_DIR}/corpus/${name}")
  file(MAKE_DIRECTORY "${_corpus}")
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${ARG_SECONDS} -print_final_stats=1 "${_corpus}"
                   "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
endfunction()
