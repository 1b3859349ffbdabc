# stamp_link_for_startup(target): links an executable so that it starts with as little work as
# possible before main.
#
# Linked against ICU's and the C++ runtime's shared libraries, a program that only writes three
# lines spends about 3.0 M instructions, nearly all in the dynamic loader (symbol look-ups and
# relocations for libicuuc, libicui18n and libstdc++), against 0.11 M for the same program linked
# the default way without them. ICU and the C++ runtime from their static archives with the C
# library still shared take 0.21 M (the loader relocates ICU's tables in the position-independent
# image); as a static-pie, 0.13 M. Linked statically and at a fixed address - ICU with its data,
# the C++ runtime and the C library - there is no loader, no symbol look-up and no relocation
# left: 18 K, within 3% of a static program without ICU. ICU is still part of the image mapped
# when the process starts; its 31 MB of data are mapped, not read. bench/startup/measure shows the
# figures.
#
# The price: the executable's size (about 45 MB, ICU's data included), an image at a fixed
# address (the stack, heap and mappings are still randomised), and the usual limits of a static C
# library: no NSS, no iconv modules, no dlopen of shared objects. stamp uses none of them; the
# only reference, ICU's plug-in loader, is never reached and makes the linker warn about dlopen.
#
# STAMP_STATIC_RUNTIME=OFF links everything dynamically. Sanitizer and fuzz builds always do: the
# sanitizers' run-time libraries need a dynamically linked program.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
include(StampIcu)

option(STAMP_STATIC_RUNTIME
       "Link stamp's executables statically (ICU, C++ runtime, C library) for a fast start" ON)

# Sets ${out_var} to TRUE when executables are to be linked statically in this build.
function(_stamp_static_link_wanted out_var)
  set(${out_var} FALSE PARENT_SCOPE)
  if(NOT STAMP_STATIC_RUNTIME)
    return()
  endif()
  # Fuzz builds link every executable with the sanitizers too (StampOptions.cmake).
  get_directory_property(_dir_link_options LINK_OPTIONS)
  if(STAMP_SANITIZE OR STAMP_BUILD_FUZZERS OR CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR
     CMAKE_EXE_LINKER_FLAGS MATCHES "-fsanitize" OR _dir_link_options MATCHES "-fsanitize")
    return()
  endif()
  if(NOT (STAMP_ICU_I18N_ARCHIVE AND STAMP_ICU_UC_ARCHIVE AND STAMP_ICU_DATA_ARCHIVE))
    message(STATUS "ICU's static archives not found: stamp links dynamically")
    return()
  endif()
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" STAMP_HAVE_STATIC_LINK)
  if(NOT STAMP_HAVE_STATIC_LINK)
    message(STATUS "No static C library to link with: stamp links dynamically")
    return()
  endif()
  set(${out_var} TRUE PARENT_SCOPE)
endfunction()

function(stamp_link_for_startup target)
  _stamp_static_link_wanted(_static)
  if(NOT _static)
    return()
  endif()
  # StampIcu.cmake reads the property on the executable that links ICU.
  set_target_properties(${target} PROPERTIES STAMP_STATIC_ICU ON)
  target_link_options(${target} PRIVATE -static)
endfunction()
