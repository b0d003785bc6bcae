# zib_layer(): one library per folder of src/. A library sees its own folders and the folders of
# the libraries it links, nothing else: it gets an include root in the build tree that holds
# symbolic links to its own folders (or single headers) only. Includes are written from src/
# ("zib/policy/parser.h", "common/formatter.h"), so an include of a folder the library does not
# link finds no file and the compile stops there. Two checks come with every library:
#   <name>_header_check  compiles each of its headers alone, with only what the library sees;
#                        it catches a climbing include in a header that no .cc of the folder uses
#   <name>_link_check    links all of its objects with only the libraries it declares; it
#                        catches a call into a higher library that bypasses the includes
#
# zib_layer(<name> [CORE] [DIRS <folder>...] [SOURCES <file.cc>...] [HEADERS <file.h>...]
#           [DEPS <library>...])
# Folders and files are relative to src/. DIRS takes every .cc (but *_main.cc) and .h of the
# folder; SOURCES and HEADERS name single files. CORE libraries are recorded, in declaration
# order, in the global property ZIB_CORE_LIBRARIES (the checker takes all their objects).
#
# Installed, a library's headers keep their paths from src/ under include/ (one include
# directory for all), and the library joins the export set zibTargets as zib::<name> without
# its "zib_" prefix (zib_policy is zib::policy, vorn_common is zib::vorn_common). Its users get
# C++20, which the headers need, and, from a build with sanitizers, their run-time (the root's
# zib_sanitizer_link_options): instrumented objects do not link without it.

include(GNUInstallDirs)

option(ZIB_LAYER_CHECKS "Build the header and link checks of every library" ON)
set(ZIB_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)
file(REMOVE_RECURSE ${ZIB_INCLUDE_ROOTS})
set_property(GLOBAL PROPERTY ZIB_CORE_LIBRARIES "")

function(zib_link_into_root root relpath)
  get_filename_component(parent ${root}/${relpath} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${relpath} ${root}/${relpath} SYMBOLIC)
endfunction()

function(zib_layer name)
  cmake_parse_arguments(L "CORE" "" "DIRS;SOURCES;HEADERS;DEPS" ${ARGN})
  set(root ${ZIB_INCLUDE_ROOTS}/${name})
  set(srcs)
  set(hdrs)
  foreach(d ${L_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${d}/*.cc)
    file(GLOB h CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
         ${PROJECT_SOURCE_DIR}/src/${d}/*.h)
    list(APPEND srcs ${s})
    list(APPEND hdrs ${h})
    zib_link_into_root(${root} ${d})
  endforeach()
  foreach(f ${L_SOURCES})
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/src/${f})
  endforeach()
  foreach(f ${L_HEADERS})
    list(APPEND hdrs ${f})
    zib_link_into_root(${root} ${f})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "_main\\.cc$")

  set(include_dirs $<BUILD_INTERFACE:${root}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${include_dirs})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    target_compile_features(${name} PUBLIC cxx_std_20)
    if(zib_sanitizer_link_options)
      target_link_options(${name} INTERFACE "$<INSTALL_INTERFACE:${zib_sanitizer_link_options}>")
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_dirs})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
    target_compile_features(${name} INTERFACE cxx_std_20)
  endif()
  if(L_CORE)
    set_property(GLOBAL APPEND PROPERTY ZIB_CORE_LIBRARIES ${name})
  endif()

  string(REGEX REPLACE "^zib_" "" export_name ${name})
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${export_name})
  install(TARGETS ${name} EXPORT zibTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  foreach(h ${hdrs})
    get_filename_component(dir ${h} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/src/${h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir})
  endforeach()

  if(NOT ZIB_LAYER_CHECKS)
    return()
  endif()
  set(checks)
  foreach(h ${hdrs})
    string(MAKE_C_IDENTIFIER ${h} id)
    set(tu ${CMAKE_BINARY_DIR}/header-checks/${name}/${id}.cc)
    file(CONFIGURE OUTPUT ${tu} CONTENT "#include \"${h}\"\n")
    list(APPEND checks ${tu})
  endforeach()
  if(checks)
    add_library(${name}_header_check OBJECT ${checks})
    target_link_libraries(${name}_header_check PRIVATE ${name})
  endif()
  if(srcs)
    add_executable(${name}_link_check ${PROJECT_SOURCE_DIR}/cmake/link_check_main.cc
                                      $<TARGET_OBJECTS:${name}>)
    target_link_libraries(${name}_link_check PRIVATE ${L_DEPS})
  endif()
endfunction()
