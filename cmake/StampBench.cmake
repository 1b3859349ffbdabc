# stamp_add_benchmark(name SOURCES src... LIBS lib...): a Google Benchmark executable in bench/.
# Benchmarks are run by hand (they are not CTest tests: timings don't belong in a pass/fail run).
find_package(benchmark REQUIRED)
function(stamp_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} stamp_options benchmark::benchmark)
endfunction()
