# Every deliverable marks its exports with VINTARA_EXPORT from cmake/include/vintara_export.h.
set(VINTARA_CMAKE_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/include)

# vintara_library(name SOURCES ...) : a shared library with hidden visibility,
# placed in build/lib, that sees the export macro.
function(vintara_shared_library name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;SOVERSION" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${VINTARA_CMAKE_INCLUDE_DIR})
  target_compile_definitions(${name} PRIVATE VINTARA_BUILDING_LIBRARY)
  target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  if(ARG_SOVERSION)
    set_target_properties(${name} PROPERTIES SOVERSION ${ARG_SOVERSION})
  endif()
endfunction()
