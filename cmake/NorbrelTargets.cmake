# Warnings of our own targets; CI makes them errors (NORBREL_WERROR).
# Designated initialisers that leave members at their defaults are how option
# structs are written here; GCC 12 warns about them under -Wextra.
set(NORBREL_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(NORBREL_WERROR)
  list(APPEND NORBREL_WARNINGS -Werror)
endif()

# One library per source folder; every .cpp below the folder belongs to it,
# so adding a file needs no CMake change.
function(norbrel_library name)
  cmake_parse_arguments(A "" "" "PUBLIC_LIBS;PRIVATE_LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(_ex IN LISTS A_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "${_ex}")
  endforeach()
  if(NOT _src)
    set(_src "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  target_compile_options(${name} PRIVATE ${NORBREL_WARNINGS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# A shared library the program opens when it first needs it
# (mcp_core/utils/shared_library.h) instead of linking it, so its loading
# and relocation stay out of the start. It lands in lib/ beside bin/, on
# every program's run path, and exports only what it marks as exported.
# Every program of the build depends on norbrel_loaded_libraries.
add_custom_target(norbrel_loaded_libraries)
function(norbrel_loaded_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_options(${name} PRIVATE ${NORBREL_WARNINGS})
  # Its run path is the same in the build and once installed: the build's
  # would end in an empty entry (kept for the install step to overwrite),
  # which the loader reads as the working folder when it looks for the
  # library's own dependencies.
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${NORBREL_LOADED_LIBRARY_DIR}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN;${NORBREL_THIRD_PARTY}/lib")
  add_dependencies(norbrel_loaded_libraries ${name})
  # Where the program's run path ($ORIGIN/../lib) looks for it.
  install(TARGETS ${name} LIBRARY DESTINATION lib)
endfunction()
