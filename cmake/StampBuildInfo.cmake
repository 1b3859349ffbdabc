# stamp_build_info(TARGET DEPENDS target...): a library TARGET holding the build identification.
# Its source is generated again whenever one of the DEPENDS targets' files changes or a commit is
# made, so the values are those of the build that links the executable; a build with nothing
# changed leaves it alone.
set(STAMP_VERSION "${PROJECT_VERSION}" CACHE STRING "Version shown in the build identification")
set(STAMP_GIT_COMMIT_HASH "" CACHE STRING "Commit hash to show instead of the checkout's")
set(STAMP_BUILD_DATE_TIME "" CACHE STRING "Build time (YYYYMMDDTHHMMSSZ) to show instead of now")

function(stamp_build_info target)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/build_info.cc")
  set(_deps "${PROJECT_SOURCE_DIR}/cmake/BuildInfo.cmake")
  foreach(_t IN LISTS ARG_DEPENDS)
    list(APPEND _deps "$<TARGET_FILE:${_t}>")
  endforeach()
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --absolute-git-dir
                  OUTPUT_VARIABLE _git_dir RESULT_VARIABLE _rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_rc EQUAL 0 AND EXISTS "${_git_dir}/logs/HEAD")
    list(APPEND _deps "${_git_dir}/logs/HEAD")
  endif()
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" "-DOUT=${_out}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
            "-DVERSION=${STAMP_VERSION}" "-DGIT_COMMIT_HASH=${STAMP_GIT_COMMIT_HASH}"
            "-DBUILD_DATE_TIME=${STAMP_BUILD_DATE_TIME}"
            -P "${PROJECT_SOURCE_DIR}/cmake/BuildInfo.cmake"
    DEPENDS ${_deps}
    COMMENT "Stamping the build identification"
    VERBATIM)
  add_library(${target} STATIC "${_out}")
  target_link_libraries(${target} PRIVATE stamp_options)
  add_dependencies(${target} ${ARG_DEPENDS})
endfunction()
