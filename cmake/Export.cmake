# Every deliverable marks its exports with VINTARA_EXPORT from cmake/include/vintara_export.h.
set(VINTARA_CMAKE_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/include)

# vintara_shared_library(name SOURCES ... [OUTPUT_NAME n] [SOVERSION v] [EXPORT_LISTS dir]):
# a shared library with hidden visibility, placed in build/lib, that sees the
# export macro. With EXPORT_LISTS the library exports only what dir/*.txt (the
# lists its export test reads) names: a version script keeps code that C++
# headers instantiate (std::vector members, Qt type records) out of its
# dynamic symbol table.
function(vintara_shared_library name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;SOVERSION;EXPORT_LISTS" "SOURCES" ${ARGN})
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
  if(ARG_EXPORT_LISTS)
    vintara_export_only_listed(${name} ${ARG_EXPORT_LISTS})
  endif()
endfunction()

# The version script: C names as they are; a listed free C++ function by its
# demangled name; a listed class member keeps every exported member of that
# class, with its type records.
function(vintara_export_only_listed name list_dir)
  file(GLOB lists CONFIGURE_DEPENDS ${list_dir}/*.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lists})
  set(c_names "")
  set(cxx_names "")
  set(classes "")
  foreach(list ${lists})
    file(STRINGS ${list} lines)
    foreach(line ${lines})
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        string(APPEND c_names "    ${line};\n")
      elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)::")
        list(APPEND classes ${CMAKE_MATCH_1})
      else()
        string(APPEND cxx_names "      \"${line}\";\n")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES classes)
  foreach(class ${classes})
    string(APPEND cxx_names "      ${class}::*;\n      \"typeinfo for ${class}\";\n"
                            "      \"typeinfo name for ${class}\";\n      \"vtable for ${class}\";\n")
  endforeach()
  set(cxx_block "")
  if(NOT cxx_names STREQUAL "")
    set(cxx_block "    extern \"C++\" {\n${cxx_names}    };\n")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n${c_names}${cxx_block}  local:\n    *;\n};\n")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
