# stamp_icu: the ICU libraries (common and internationalisation) that SQLite's ICU extension
# uses, taken from the system (Debian's libicu-dev).
#
# Shared libraries by default. An executable whose STAMP_STATIC_ICU property is true (set by
# stamp_link_for_startup, StampLink.cmake) links the static archives instead, ICU's data included.
if(NOT TARGET stamp_icu)
  find_package(ICU REQUIRED COMPONENTS uc i18n)
  get_filename_component(_stamp_icu_dir "${ICU_UC_LIBRARY}" DIRECTORY)
  foreach(_lib i18n uc data)
    string(TOUPPER "${_lib}" _var)
    find_library(STAMP_ICU_${_var}_ARCHIVE NAMES libicu${_lib}.a HINTS "${_stamp_icu_dir}")
    mark_as_advanced(STAMP_ICU_${_var}_ARCHIVE)
  endforeach()
  add_library(stamp_icu INTERFACE)
  target_include_directories(stamp_icu SYSTEM INTERFACE ${ICU_INCLUDE_DIRS})
  set(_static "$<BOOL:$<TARGET_PROPERTY:STAMP_STATIC_ICU>>")
  target_link_libraries(stamp_icu INTERFACE
    "$<$<NOT:${_static}>:ICU::i18n;ICU::uc>"
    "$<${_static}:${STAMP_ICU_I18N_ARCHIVE};${STAMP_ICU_UC_ARCHIVE};${STAMP_ICU_DATA_ARCHIVE}>")
endif()
