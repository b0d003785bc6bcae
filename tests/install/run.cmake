# Installs the build into a scratch prefix, then configures, builds and runs the project of this
# folder against that prefix alone, and checks what the program prints. The program's compile
# may name no folder of the source or build tree other than the prefix.
# Run as: cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch>
#               -DGENERATOR=<generator> -DCXX=<c++ compiler> -P run.cmake

set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
step("configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install -B ${consumer} -G ${GENERATOR}
     -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
     -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
step("build" ${CMAKE_COMMAND} --build ${consumer})
step("run" ${consumer}/consumer)

set(expected "s3:GetObject by alice on photos/cat.jpg: Allow
s3:DeleteObject by alice on photos/cat.jpg: Deny
")
if(NOT step_output STREQUAL expected)
  message(FATAL_ERROR "the consumer printed:\n${step_output}\ninstead of:\n${expected}")
endif()

# The package came from the prefix, and the compile looked into no folder of the trees but it.
file(STRINGS ${consumer}/CMakeCache.txt zib_dir REGEX "^zib_DIR:")
if(NOT zib_dir MATCHES "=${prefix}/")
  message(FATAL_ERROR "the package was not found in ${prefix}: ${zib_dir}")
endif()
file(READ ${consumer}/compile_commands.json commands)
string(JSON command GET "${commands}" 0 command)
string(REGEX MATCHALL "(-I|-isystem )[^ ]+" includes "${command}")
foreach(flag ${includes})
  string(REGEX REPLACE "^(-I|-isystem )" "" dir "${flag}")
  file(REAL_PATH ${dir} dir)
  if(NOT dir MATCHES "^${prefix}/" AND (dir MATCHES "^${SOURCE_DIR}/" OR dir MATCHES "^${BUILD_DIR}/"))
    message(FATAL_ERROR "the consumer's compile looks into the trees: ${flag}")
  endif()
endforeach()
if(NOT includes MATCHES "${prefix}/include")
  message(FATAL_ERROR "the consumer's compile does not name ${prefix}/include: ${command}")
endif()
