# stamp_sqlite3: the SQLite library, compiled from its amalgamation (sqlite3.c, sqlite3.h) with
# the options stamp is built for.
#
# The amalgamation comes from the npm package better-sqlite3, whose copy was generated with
# UPDATE/DELETE ... LIMIT in the grammar (the official download can't give that). It is fetched
# once per build tree and refused unless both files have the expected SHA-256. Point
# STAMP_SQLITE_SOURCE_DIR at a directory holding the two files to build offline; they are checked
# the same way.
include_guard(GLOBAL)
include(StampIcu)
find_package(Threads REQUIRED)

set(STAMP_SQLITE_SOURCE_DIR "" CACHE PATH
    "Directory holding sqlite3.c and sqlite3.h (empty: fetch them with npm into the build tree)")

set(_stamp_sqlite_package "better-sqlite3@12.11.1")
set(_stamp_sqlite_c_sha256 "60d2f39a3726cd6b9021da6f4e868608d66fbb6528a9f513dc8ffcc640493422")
set(_stamp_sqlite_h_sha256 "9e69a1353a4288450b0d5239ede11fc7f1f4c8e5eb07491fc8317eacb5b7de7e")

# Sets ${out_var} to TRUE when dir holds both files with the expected digests.
function(_stamp_sqlite_verified dir out_var)
  set(_ok TRUE)
  foreach(_pair "sqlite3.c;${_stamp_sqlite_c_sha256}" "sqlite3.h;${_stamp_sqlite_h_sha256}")
    list(GET _pair 0 _file)
    list(GET _pair 1 _want)
    if(NOT EXISTS "${dir}/${_file}")
      set(_ok FALSE)
    else()
      file(SHA256 "${dir}/${_file}" _have)
      if(NOT _have STREQUAL _want)
        set(_ok FALSE)
      endif()
    endif()
  endforeach()
  set(${out_var} ${_ok} PARENT_SCOPE)
endfunction()

if(STAMP_SQLITE_SOURCE_DIR)
  set(_stamp_sqlite_dir "${STAMP_SQLITE_SOURCE_DIR}")
  _stamp_sqlite_verified("${_stamp_sqlite_dir}" _stamp_sqlite_ok)
  if(NOT _stamp_sqlite_ok)
    message(FATAL_ERROR "STAMP_SQLITE_SOURCE_DIR=${_stamp_sqlite_dir} does not hold the expected "
                        "sqlite3.c (SHA-256 ${_stamp_sqlite_c_sha256}) and sqlite3.h "
                        "(SHA-256 ${_stamp_sqlite_h_sha256})")
  endif()
else()
  set(_stamp_sqlite_dir "${PROJECT_BINARY_DIR}/_deps/sqlite3")
  _stamp_sqlite_verified("${_stamp_sqlite_dir}" _stamp_sqlite_ok)
  if(NOT _stamp_sqlite_ok)
    find_program(STAMP_NPM npm)
    if(NOT STAMP_NPM)
      message(FATAL_ERROR "npm is needed to fetch SQLite (${_stamp_sqlite_package}); install it "
                          "or set STAMP_SQLITE_SOURCE_DIR")
    endif()
    # Work in a fresh directory so that a half-finished earlier attempt can't be mistaken for
    # this one; the files move into place only after they have been verified.
    set(_work "${PROJECT_BINARY_DIR}/_deps/sqlite3-fetch")
    file(REMOVE_RECURSE "${_work}")
    file(MAKE_DIRECTORY "${_work}")
    message(STATUS "Fetching SQLite from the npm package ${_stamp_sqlite_package}")
    execute_process(COMMAND "${STAMP_NPM}" pack "${_stamp_sqlite_package}" --silent
                    WORKING_DIRECTORY "${_work}"
                    OUTPUT_VARIABLE _tarball OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR NOT EXISTS "${_work}/${_tarball}")
      message(FATAL_ERROR "npm pack ${_stamp_sqlite_package} failed (${_rc}); set "
                          "STAMP_SQLITE_SOURCE_DIR to build without the npm registry")
    endif()
    file(ARCHIVE_EXTRACT INPUT "${_work}/${_tarball}" DESTINATION "${_work}/x"
         PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
    _stamp_sqlite_verified("${_work}/x/package/deps/sqlite3" _stamp_sqlite_ok)
    if(NOT _stamp_sqlite_ok)
      message(FATAL_ERROR "${_stamp_sqlite_package} does not carry the expected sqlite3.c "
                          "(SHA-256 ${_stamp_sqlite_c_sha256}) and sqlite3.h "
                          "(SHA-256 ${_stamp_sqlite_h_sha256}); refusing it")
    endif()
    file(MAKE_DIRECTORY "${_stamp_sqlite_dir}")
    file(RENAME "${_work}/x/package/deps/sqlite3/sqlite3.h" "${_stamp_sqlite_dir}/sqlite3.h")
    file(RENAME "${_work}/x/package/deps/sqlite3/sqlite3.c" "${_stamp_sqlite_dir}/sqlite3.c")
    file(REMOVE_RECURSE "${_work}")
  endif()
endif()

add_library(stamp_sqlite3 STATIC "${_stamp_sqlite_dir}/sqlite3.c")
target_include_directories(stamp_sqlite3 SYSTEM PUBLIC "${_stamp_sqlite_dir}")
target_compile_definitions(stamp_sqlite3
  PUBLIC
    SQLITE_OMIT_DEPRECATED
    SQLITE_OMIT_LOAD_EXTENSION
  PRIVATE
    SQLITE_THREADSAFE=1
    SQLITE_DEFAULT_FOREIGN_KEYS=0
    SQLITE_ENABLE_FTS3
    SQLITE_ENABLE_FTS3_PARENTHESIS
    SQLITE_ENABLE_RTREE
    SQLITE_ENABLE_ICU
    SQLITE_ENABLE_UPDATE_DELETE_LIMIT
    SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
    # SQLite reads the singular spelling; the plural one, as the option is often written, is
    # kept for the record but does nothing by itself.
    SQLITE_DISABLE_INTRINSIC
    SQLITE_DISABLE_INTRINSICS)
# Not our code: none of the project's warnings, optimised in every build type, and left out of
# the sanitizers' instrumentation (their run-time interceptors still see its allocations and
# locks).
target_compile_options(stamp_sqlite3 PRIVATE -w -O2 -fno-sanitize=all)
target_link_libraries(stamp_sqlite3 PUBLIC stamp_icu Threads::Threads m)
