# Writes the build identification translation unit. Run as a script at build time:
#   cmake -DOUT=file.cc -DSOURCE_DIR=dir -DVERSION=v [-DGIT_COMMIT_HASH=h] [-DBUILD_DATE_TIME=t]
#         -P BuildInfo.cmake
# A value not given is taken from the checkout (the commit hash; "unknown" unless SOURCE_DIR is the
# top of its own git checkout) or from the clock in UTC (the build time; string(TIMESTAMP) honours
# SOURCE_DATE_EPOCH).
include("${CMAKE_CURRENT_LIST_DIR}/StampGitCheckout.cmake")

if(NOT DEFINED GIT_COMMIT_HASH OR GIT_COMMIT_HASH STREQUAL "")
  set(GIT_COMMIT_HASH "unknown")
  stamp_own_git_dir("${SOURCE_DIR}" _git_dir)
  if(_git_dir)
    execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                    OUTPUT_VARIABLE _head RESULT_VARIABLE _rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_rc EQUAL 0 AND _head MATCHES "^[0-9a-f]+$")
      set(GIT_COMMIT_HASH "${_head}")
    endif()
  endif()
endif()
if(NOT DEFINED BUILD_DATE_TIME OR BUILD_DATE_TIME STREQUAL "")
  # string(TIMESTAMP) itself refuses a value that is no integer, but turns one before 1970 or after
  # 9999 into a time of another length, or into nothing.
  string(STRIP "$ENV{SOURCE_DATE_EPOCH}" _epoch)
  if(_epoch MATCHES "^([-+]?)0*([0-9]+)$")
    set(_sign "${CMAKE_MATCH_1}")
    set(_seconds "${CMAKE_MATCH_2}")
    string(LENGTH "${_seconds}" _digits)
    if((_sign STREQUAL "-" AND NOT _seconds STREQUAL "0") OR _digits GREATER 12
       OR _seconds GREATER 253402300799)
      message(FATAL_ERROR "SOURCE_DATE_EPOCH is ${_epoch}: the build time needs a value from 0 "
                          "to 253402300799 (9999-12-31T23:59:59Z)")
    endif()
  endif()
  string(TIMESTAMP BUILD_DATE_TIME "%Y%m%dT%H%M%SZ" UTC)
endif()

# Values are opaque bytes: emit them as byte arrays so that no byte needs escaping.
function(_bytes value out_var)
  set(_tmp "${OUT}.value")
  file(WRITE "${_tmp}" "${value}")
  file(READ "${_tmp}" _hex HEX)
  file(REMOVE "${_tmp}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " _list "${_hex}")
  string(LENGTH "${_hex}" _len)
  math(EXPR _len "${_len} / 2")
  set(${out_var} "std::array<char, ${_len}>{${_list}}" PARENT_SCOPE)
endfunction()

_bytes("${VERSION}" _version)
_bytes("${GIT_COMMIT_HASH}" _hash)
_bytes("${BUILD_DATE_TIME}" _time)

file(WRITE "${OUT}.tmp" "// Generated at build time by cmake/BuildInfo.cmake.
#include <array>

#include \"main/build_info.h\"

namespace stamp {
namespace {
constexpr auto kVersion = ${_version};
constexpr auto kGitCommitHash = ${_hash};
constexpr auto kBuildDateTime = ${_time};
}  // namespace

extern const std::string_view Version(kVersion.data(), kVersion.size());
extern const std::string_view GitCommitHash(kGitCommitHash.data(), kGitCommitHash.size());
extern const std::string_view BuildDateTime(kBuildDateTime.data(), kBuildDateTime.size());

}  // namespace stamp
")
file(RENAME "${OUT}.tmp" "${OUT}")
