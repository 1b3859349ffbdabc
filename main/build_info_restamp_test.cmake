# Checks when stamp_build_info stamps an executable anew, on a small project of its own in a
# scratch git repository. Run by CTest as
#   cmake -DSTAMP_SOURCE_DIR=checkout -DWORK=dir -DGENERATOR=g -DMAKE_PROGRAM=m -DCXX=compiler
#         -P build_info_restamp_test.cmake
# with the generator, build program and C++ compiler of the enclosing build.
# The project's executable `tiny` is stamped from the repository's top; `vendored_tiny` from a
# project in a subdirectory, which stands for a source tree unpacked inside someone else's
# checkout. Both link a library that is added after the stamping call.

include("${CMAKE_CURRENT_LIST_DIR}/scratch_git.cmake")

function(build)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build"
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _out RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "build failed: ${_rc}\n${_out}")
  endif()
endfunction()

# Sets ${out_var} to what the executable exe of the scratch build prints.
function(run exe out_var)
  execute_process(COMMAND "${WORK}/build/${exe}" OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${exe} failed: ${_rc}")
  endif()
  set(${out_var} "${_out}" PARENT_SCOPE)
endfunction()

# Sets ${out_var} to the modification time of the scratch build's file, to the microsecond.
function(mtime file out_var)
  file(TIMESTAMP "${WORK}/build/${file}" _time "%s.%f" UTC)
  set(${out_var} "${_time}" PARENT_SCOPE)
endfunction()

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: \"${actual}\", want \"${expected}\"")
  endif()
endfunction()

function(expect_changed what before after)
  if(before STREQUAL after)
    message(FATAL_ERROR "${what}: unchanged (${before})")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/repo/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(tiny LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
list(APPEND CMAKE_MODULE_PATH \"\${STAMP_SOURCE_DIR}/cmake\")
include(StampBuildInfo)
include_directories(\"\${STAMP_SOURCE_DIR}\")
add_executable(tiny tiny.cc)
stamp_build_info(tiny)
add_library(tiny_lib STATIC lib.cc)
target_link_libraries(tiny PRIVATE tiny_lib)
add_subdirectory(vendored)
")
file(WRITE "${WORK}/repo/vendored/CMakeLists.txt" "project(vendored LANGUAGES CXX)
add_executable(vendored_tiny ../tiny.cc)
stamp_build_info(vendored_tiny)
target_link_libraries(vendored_tiny PRIVATE tiny_lib)
")
file(WRITE "${WORK}/repo/tiny.cc" "#include <cstdio>

#include \"main/build_info.h\"

int Zero();

int main() {
  std::printf(\"%.*s\", static_cast<int>(stamp::GitCommitHash.size()),
              stamp::GitCommitHash.data());
  return Zero();
}
")
file(WRITE "${WORK}/repo/lib.cc" "int Zero() { return 0; }\n")
git(-C "${WORK}/repo" init -q .)
git(-C "${WORK}/repo" add .)
git(-C "${WORK}/repo" commit -q -m "first")
git(-C "${WORK}/repo" rev-parse HEAD)
set(_first "${git_output}")

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK}/repo" -B "${WORK}/build" -G "${GENERATOR}"
                        "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX}"
                        "-DSTAMP_SOURCE_DIR=${STAMP_SOURCE_DIR}"
                OUTPUT_VARIABLE _out ERROR_VARIABLE _out RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "configuring the scratch project failed: ${_rc}\n${_out}")
endif()

# The first build stamps the repository's commit; the vendored tree is not the repository's.
build()
run(tiny _hash)
expect_equal("tiny after the first build" "${_hash}" "${_first}")
run(vendored/vendored_tiny _hash)
expect_equal("vendored_tiny" "${_hash}" "unknown")

# A commit stamps tiny anew, with the new commit, but not vendored_tiny: the repository's commits
# are not its own.
mtime(vendored/vendored_tiny_build_info.cc _vendored_before)
mtime(vendored/vendored_tiny _vendored_exe_before)
git(-C "${WORK}/repo" commit -q --allow-empty -m "second")
git(-C "${WORK}/repo" rev-parse HEAD)
set(_second "${git_output}")
build()
run(tiny _hash)
expect_equal("tiny after a commit" "${_hash}" "${_second}")
mtime(vendored/vendored_tiny_build_info.cc _vendored_after)
mtime(vendored/vendored_tiny _vendored_exe_after)
expect_equal("vendored_tiny's unit after a commit" "${_vendored_after}" "${_vendored_before}")
expect_equal("vendored_tiny after a commit" "${_vendored_exe_after}" "${_vendored_exe_before}")

# A change to the library, which was linked after the stamping calls, stamps both anew.
mtime(tiny_build_info.cc _tiny_before)
file(WRITE "${WORK}/repo/lib.cc" "int Zero() { return 1 - 1; }\n")
build()
mtime(tiny_build_info.cc _tiny_after)
mtime(vendored/vendored_tiny_build_info.cc _vendored_after)
expect_changed("tiny's unit after a library change" "${_tiny_before}" "${_tiny_after}")
expect_changed("vendored_tiny's unit after a library change" "${_vendored_before}"
               "${_vendored_after}")

# A build with nothing changed stamps and links nothing.
mtime(tiny _tiny_exe_before)
mtime(tiny_build_info.cc _tiny_before)
build()
mtime(tiny _tiny_exe_after)
mtime(tiny_build_info.cc _tiny_after)
expect_equal("tiny after a build with nothing changed" "${_tiny_exe_after}" "${_tiny_exe_before}")
expect_equal("tiny's unit after a build with nothing changed" "${_tiny_after}" "${_tiny_before}")
