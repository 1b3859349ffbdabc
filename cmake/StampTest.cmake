# stamp_add_tests(LIBS lib...): one GoogleTest executable per *_test.cc in the calling directory,
# each registered with CTest under its file name.
function(stamp_add_tests)
  if(NOT STAMP_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc")
  foreach(_src IN LISTS _tests)
    get_filename_component(_name "${_src}" NAME_WE)
    get_filename_component(_dir "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    set(_target "${_dir}_${_name}")
    add_executable(${_target} "${_src}")
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} stamp_options GTest::gtest GTest::gmock
                                             GTest::gtest_main)
    add_test(NAME ${_target} COMMAND ${_target})
  endforeach()
endfunction()
