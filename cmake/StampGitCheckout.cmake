# stamp_own_git_dir(source_dir out_var): sets out_var to the git directory of the checkout whose
# top is source_dir, or to "" when source_dir is not the top of a checkout. A tree below the top of
# a checkout was unpacked into someone else's repository (a release archive in a packaging
# repository, say): that repository's commits are not the tree's. Used at configure time by
# StampBuildInfo.cmake and at build time by the BuildInfo.cmake script, which must agree.
function(stamp_own_git_dir source_dir out_var)
  set(${out_var} "" PARENT_SCOPE)
  execute_process(COMMAND git -C "${source_dir}" rev-parse --show-toplevel --absolute-git-dir
                  OUTPUT_VARIABLE _out RESULT_VARIABLE _rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _rc EQUAL 0 OR NOT _out MATCHES "^(.+)\n([^\n]+)$")
    return()
  endif()
  set(_git_dir "${CMAKE_MATCH_2}")
  # git gives the top with symbolic links resolved; the source directory may be reached through
  # one.
  file(REAL_PATH "${CMAKE_MATCH_1}" _top)
  file(REAL_PATH "${source_dir}" _source)
  if(_top STREQUAL _source)
    set(${out_var} "${_git_dir}" PARENT_SCOPE)
  endif()
endfunction()
