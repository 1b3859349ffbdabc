# Warnings and sanitizers for the project's own targets. Third-party code (SQLite) is compiled
# with its own flags and does not link stamp_options.
add_library(stamp_options INTERFACE)
target_compile_options(stamp_options INTERFACE -Wall -Wextra -Werror)
target_include_directories(stamp_options INTERFACE "${PROJECT_SOURCE_DIR}")

if(STAMP_SANITIZE)
  set(_san_flags -fsanitize=${STAMP_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # Sanitizers apply to everything that is linked into one process, third-party code included.
  add_compile_options(${_san_flags})
  add_link_options(${_san_flags})
endif()
