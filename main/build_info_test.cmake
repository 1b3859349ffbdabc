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

include("${CMAKE_CURRENT_LIST_DIR}/scratch_git.cmake")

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

# Only a source directory at the top of its own checkout takes the commit. One below the top of
# another checkout (a release archive unpacked in a packaging repository) is not that repository's
# commit: "unknown", as outside any checkout. The top reached through a symbolic link is still
# the top.
file(MAKE_DIRECTORY "${WORK}/outer/vendored")
git(init -q "${WORK}/outer")
git(-C "${WORK}/outer" commit -q --allow-empty -m "outer")
git(-C "${WORK}/outer" rev-parse HEAD)
set(_outer_head "${git_output}")
file(CREATE_LINK "${WORK}/outer" "${WORK}/outer-link" SYMBOLIC)
generate("${WORK}/top.cc" "${WORK}/outer")
expect_value("${WORK}/top.cc" kGitCommitHash "${_outer_head}")
generate("${WORK}/top-link.cc" "${WORK}/outer-link")
expect_value("${WORK}/top-link.cc" kGitCommitHash "${_outer_head}")
generate("${WORK}/vendored.cc" "${WORK}/outer/vendored")
expect_value("${WORK}/vendored.cc" kGitCommitHash "unknown")

# SOURCE_DATE_EPOCH gives the build time for the years 1970 to 9999 only, the years of its
# 16-character form; any other value fails the build rather than stamp a time of another shape.
# Each case: the value, then the time or the start of the error.
foreach(_case IN ITEMS "0|19700101T000000Z" "253402300799|99991231T235959Z"
                       "0253402300799|99991231T235959Z" "-1|SOURCE_DATE_EPOCH is -1:"
                       "-86400|SOURCE_DATE_EPOCH is -86400:"
                       "253402300800|SOURCE_DATE_EPOCH is 253402300800:"
                       "9999999999999999999999|SOURCE_DATE_EPOCH is 9999999999999999999999:"
                       "tomorrow|Cannot parse SOURCE_DATE_EPOCH")
  string(REPLACE "|" ";" _case "${_case}")
  list(GET _case 0 _epoch)
  list(GET _case 1 _expected)
  set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
  file(REMOVE "${WORK}/epoch.cc")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DOUT=${WORK}/epoch.cc"
                          "-DSOURCE_DIR=${WORK}/not-a-checkout" "-DVERSION=0.0.1" -P "${SCRIPT}"
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(_expected MATCHES "^[0-9]+T[0-9]+Z$")
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "SOURCE_DATE_EPOCH=${_epoch}: generator failed: ${_rc}\n${_err}")
    endif()
    expect_value("${WORK}/epoch.cc" kBuildDateTime "${_expected}")
  else()
    string(REGEX REPLACE "[ \n]+" " " _err "${_err}")
    string(FIND "${_err}" "${_expected}" _at)
    if(_rc EQUAL 0 OR _at EQUAL -1 OR EXISTS "${WORK}/epoch.cc")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH=${_epoch}: want a failure with \"${_expected}\", "
                          "got status ${_rc}:\n${_err}")
    endif()
  endif()
endforeach()
