# git(args...) for the build identification tests: runs git with a fixed identity and no signing,
# whatever the user's configuration says, fails the test when git fails, and leaves its output in
# git_output. Included by the test scripts beside this file.
function(git)
  execute_process(COMMAND git -c user.name=stamp -c user.email=stamp@localhost
                          -c commit.gpgsign=false -c init.defaultBranch=main ${ARGN}
                  OUTPUT_VARIABLE _out RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "git ${ARGN} failed: ${_rc}")
  endif()
  set(git_output "${_out}" PARENT_SCOPE)
endfunction()
