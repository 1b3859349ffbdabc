# stamp_build_info(exe): gives the executable target exe its build identification, a generated
# translation unit compiled into exe itself.
#
# The unit is generated again exactly when exe is about to be linked anew: when one of its own
# object files or of the libraries in its link closure changes (the closure is read once every
# directory has been processed, so libraries linked in later are counted too), or when a commit
# is made in the project's own checkout. The values are then those of the build that links the
# executable; a build with nothing changed leaves the executable alone.
set(STAMP_VERSION "${PROJECT_VERSION}" CACHE STRING "Version shown in the build identification")
set(STAMP_GIT_COMMIT_HASH "" CACHE STRING "Commit hash to show instead of the checkout's")
set(STAMP_BUILD_DATE_TIME "" CACHE STRING "Build time (YYYYMMDDTHHMMSSZ) to show instead of now")

include("${CMAKE_CURRENT_LIST_DIR}/StampGitCheckout.cmake")

function(stamp_build_info exe)
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${exe}_build_info.cc")
  # The generator script sits next to this file, also when another project includes it.
  set(_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/BuildInfo.cmake")
  set(_deps "${_script}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/StampGitCheckout.cmake")
  # A commit appends to the reflog of HEAD. Only the project's own checkout counts: the commits of
  # a repository that merely holds the tree do not change what is stamped.
  stamp_own_git_dir("${PROJECT_SOURCE_DIR}" _git_dir)
  if(_git_dir AND EXISTS "${_git_dir}/logs/HEAD")
    list(APPEND _deps "${_git_dir}/logs/HEAD")
  endif()
  # exe's other object files: a change to one of them (its sources or the headers they include)
  # relinks exe.
  list(APPEND _deps "$<FILTER:$<TARGET_OBJECTS:${exe}>,EXCLUDE,_build_info\\.cc\\.o$>")
  list(APPEND _deps "$<TARGET_GENEX_EVAL:${exe},$<TARGET_PROPERTY:${exe},STAMP_LINKED_FILES>>")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" "-DOUT=${_out}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
            "-DVERSION=${STAMP_VERSION}" "-DGIT_COMMIT_HASH=${STAMP_GIT_COMMIT_HASH}"
            "-DBUILD_DATE_TIME=${STAMP_BUILD_DATE_TIME}"
            -P "${_script}"
    DEPENDS ${_deps}
    COMMENT "Stamping the build identification of ${exe}"
    VERBATIM)
  target_sources(${exe} PRIVATE "${_out}")
  # Deferred arguments are evaluated when the call runs: put in exe's value now.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
                                           CALL _stamp_collect_linked_files [[${exe}]])")
endfunction()

# Sets ${out_var} to the link items of target t: its own and, transitively, its libraries'.
function(_stamp_link_closure t out_var)
  set(_seen "")
  set(_todo "${t}")
  while(_todo)
    list(POP_FRONT _todo _item)
    if(_item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(_item "${CMAKE_MATCH_1}")
    endif()
    if(NOT TARGET "${_item}" OR _item IN_LIST _seen)
      continue()  # a plain library name, a linker flag or a target already walked
    endif()
    get_target_property(_aliased "${_item}" ALIASED_TARGET)
    if(_aliased)
      set(_item "${_aliased}")
    endif()
    list(APPEND _seen "${_item}")
    get_target_property(_type "${_item}" TYPE)
    set(_props INTERFACE_LINK_LIBRARIES)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND _props LINK_LIBRARIES)
    endif()
    foreach(_prop IN LISTS _props)
      get_target_property(_links "${_item}" ${_prop})
      if(_links)
        list(APPEND _todo ${_links})
      endif()
    endforeach()
  endwhile()
  set(${out_var} "${_seen}" PARENT_SCOPE)
endfunction()

# Records on exe the files of the project's libraries that it links.
function(_stamp_collect_linked_files exe)
  _stamp_link_closure(${exe} _closure)
  set(_files "")
  foreach(_t IN LISTS _closure)
    get_target_property(_type "${_t}" TYPE)
    get_target_property(_imported "${_t}" IMPORTED)
    if(_t STREQUAL exe OR _imported)
      continue()
    endif()
    if(_type MATCHES "^(STATIC|SHARED|MODULE)_LIBRARY$")
      list(APPEND _files "$<TARGET_FILE:${_t}>")
    elseif(_type STREQUAL "OBJECT_LIBRARY")
      list(APPEND _files "$<TARGET_OBJECTS:${_t}>")
    endif()
  endforeach()
  set_property(TARGET ${exe} PROPERTY STAMP_LINKED_FILES "${_files}")
endfunction()
