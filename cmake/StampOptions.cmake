# stamp_options: the warnings of the project's own code, linked PRIVATE by each of its targets so
# that no consumer inherits them. Third-party code (SQLite) is compiled with its own flags.
add_library(stamp_options INTERFACE)
target_compile_options(stamp_options INTERFACE -Wall -Wextra -Werror)
# Under clang the lock annotations (log/base/thread_annotations.h) are checked, as errors like every
# other warning; other compilers ignore the annotations.
target_compile_options(stamp_options INTERFACE $<$<COMPILE_LANG_AND_ID:CXX,Clang>:-Wthread-safety>)

if(STAMP_SANITIZE)
  set(_san_flags -fsanitize=${STAMP_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # Sanitizers apply to everything that is linked into one process, third-party code included.
  add_compile_options(${_san_flags})
  add_link_options(${_san_flags})
endif()

if(STAMP_BUILD_FUZZERS)
  # Everything in a fuzz build is instrumented for coverage and checked by ASan and UBSan; the
  # fuzzer's own main comes in at the link of each fuzz target.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
