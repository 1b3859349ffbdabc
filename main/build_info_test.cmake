# Checks the generator of the build identification unit. Run by CTest as
#   cmake -DSCRIPT=cmake/BuildInfo.cmake -DWORK=dir -DSOURCE_DIR=checkout -P build_info_test.cmake
# with SOURCE_DATE_EPOCH set to 86400 in the environment.

function(expect_value file name text)
  # The generator writes each value as a byte array; rebuild that form for text.
  file(WRITE "${WORK}/expected" "${text}")
  file(READ "${WORK}/expected" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " _list "${_hex}")
  string(LENGTH "${_hex}" _len)
  math(EXPR _len "${_len} / 2")
  file(READ "${file}" _content)
  string(FIND "${_content}" "${name} = std::array<char, ${_len}>{${_list}};" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "${file}: ${name} is not \"${text}\":\n${_content}")
  endif()
endfunction()

function(generate out source_dir)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DOUT=${out}" "-DSOURCE_DIR=${source_dir}"
                          "-DVERSION=0.0.1" ${ARGN} -P "${SCRIPT}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "generator failed: ${_rc}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/not-a-checkout")

# Inside the checkout: its commit, and the time from SOURCE_DATE_EPOCH.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD OUTPUT_VARIABLE _head
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
if(_rc EQUAL 0)
  generate("${WORK}/checkout.cc" "${SOURCE_DIR}")
  expect_value("${WORK}/checkout.cc" kGitCommitHash "${_head}")
  expect_value("${WORK}/checkout.cc" kBuildDateTime "19700102T000000Z")
  expect_value("${WORK}/checkout.cc" kVersion "0.0.1")
endif()

# Outside a checkout the revision is "unknown". GIT_CEILING_DIRECTORIES keeps git from finding a
# checkout that happens to hold the work directory.
set(ENV{GIT_CEILING_DIRECTORIES} "${WORK}")
generate("${WORK}/outside.cc" "${WORK}/not-a-checkout")
expect_value("${WORK}/outside.cc" kGitCommitHash "unknown")

# A packager's values win, byte for byte, even those that need escaping in C++.
generate("${WORK}/given.cc" "${WORK}/not-a-checkout" "-DGIT_COMMIT_HASH=a\"b\\c"
         "-DBUILD_DATE_TIME=20200101T000000Z")
expect_value("${WORK}/given.cc" kGitCommitHash "a\"b\\c")
expect_value("${WORK}/given.cc" kBuildDateTime "20200101T000000Z")
